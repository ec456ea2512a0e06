// Simulated robot: all emulated devices in one device directory, over one robot model.
//
// In a test:
//     sim::Simulator robot;          // a fresh directory under /tmp, devices started
//     robot.export_env();            // ROBOT_DEV_DIR=<dir> for the modules in this process
//     robot.wheel_board().set_silent(true);
// As a process: robot_sim [options] -- COMMAND ... (see robot_sim_main.cpp).
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/byte_log.hpp"
#include "sim/course.hpp"
#include "sim/motor_driver.hpp"
#include "sim/pty_device.hpp"
#include "sim/robot_model.hpp"
#include "sim/sensor_board.hpp"
#include "sim/sonar_unit.hpp"
#include "sim/compass_bridge.hpp"
#include "sim/wheel_board.hpp"

namespace sim {

// The devices, by the names they have in the device directory.
inline constexpr std::array<std::string_view, 7> device_names{"velkS0",   "motor_l", "motor_r", "irs_ts_ws",
                                                              "irs_code", "ttyS0",   "ttyS1"};

// A fault knob set on one device from the start (robot_sim's --fault DEV:KNOB).
struct DeviceFault {
    enum class Knob {
        silent,   // answers nothing
        missing,  // no link in the device directory
        first,    // answers only the first `value` bytes of each reply
        drop,     // leaves out reply byte `value`
        delay,    // waits `value` ms before each reply
        wrongack, // motor driver: acknowledge without its bit 7
        stall,    // motor driver: its wheel does not turn
        upper,    // compass bridge: hex letters in upper case
        nonhex,   // compass bridge: a non-hex digit in each reply
    };
    std::string device;
    Knob knob = Knob::silent;
    int value = 0;
};

// Whether a device has a knob: the motor drivers have wrongack and stall, the compass bridge
// (ttyS1) upper and nonhex, every device the rest.
bool has_knob(std::string_view device, DeviceFault::Knob knob);

struct SimOptions {
    // Empty: a fresh directory DIR/robot_sim.XXXXXX (DIR: $TMPDIR, else /tmp), marked with
    // its owner and removed with everything in it when the simulator goes. Given: that
    // directory, made if it is not there (its parent must be), left in place afterwards.
    std::string dir;
    bool paced = false;              // send device bytes at their wire rate
    RobotModel::Params model;        // time constant, noise, start pose
    std::vector<DeviceFault> faults; // set once the devices have started
    std::string bytes_file;          // given: every device's bytes logged there (sim/byte_log.hpp)
};

// A fresh device directory holds this file: "PID STARTTIME PIDNS\n", the owning process, its
// start time (clock ticks after boot, /proc/PID/stat) and its process id namespace. A new
// simulator removes every robot_sim.* directory under its temporary folder that is ours
// (same user, a well-formed mark) and whose owner is gone; nothing else.
inline constexpr const char *owner_mark = ".robot_sim_owner";

class Simulator {
public:
    Simulator();
    explicit Simulator(SimOptions options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    const std::string &dir() const { return dir_; }
    RobotModel &model() { return *model_; }
    const Pose &start_pose() const { return start_pose_; }
    const Course &course() const { return course_; }

    WheelBoard &wheel_board() { return *wheel_board_; }
    MotorDriver &motor_l() { return *motor_l_; }                   // left wheel's motor driver
    MotorDriver &motor_r() { return *motor_r_; }                   // right wheel's motor driver
    SensorBoardInputs &sensor_inputs() { return *sensor_inputs_; } // irs_ts_ws
    SensorBoardCodes &sensor_codes() { return *sensor_codes_; }    // irs_code
    SonarUnit &sonar_unit() { return *sonar_unit_; }               // ttyS0
    CompassBridge &compass_bridge() { return *compass_bridge_; }   // ttyS1

    // Every device, and one by its name (nullptr when there is none of that name).
    const std::vector<PtyDevice *> &devices() const { return devices_; }
    PtyDevice *device(const std::string &name) const;
    // Sets a fault knob. Throws std::invalid_argument for a device or knob there is not.
    void apply(const DeviceFault &fault);

    // The byte log of every device (sim/byte_log.hpp). Devices record into it from the start
    // when SimOptions::bytes_file is given, and from record_bytes() on otherwise (the live
    // view keeps the recent exchanges of its ring).
    ByteLog &byte_log() { return byte_log_; }
    void record_bytes();

    // Sets ROBOT_DEV_DIR in this process's environment.
    void export_env() const;

    // The robot's pose, published for the stand-in camera tool (another process) as the
    // file "pose" in the device directory (sim/camera.hpp). The simulator's model thread
    // looks at it every 20 ms while the robot can move and replaces it whole (written aside,
    // then renamed) when it has moved; with the robot at rest the thread sleeps until the
    // next command to the model.
    std::string pose_file() const { return dir_ + "/pose"; }

    // The robot's contacts with the course's walls so far, in order (sim/robot_model.hpp:
    // when each began, the pose then, which wall).
    std::vector<Collision> collisions() { return model_->collisions(); }
    // Adds a listener, called in the model thread once for each new contact, in order,
    // within about 20 ms of its start. A listener may read the simulator; it must not add
    // listeners. Add them before the robot moves.
    void on_collision(std::function<void(const Collision &)> listener);

private:
    template <class T>
    T &add(std::unique_ptr<T> &slot, std::unique_ptr<T> device);

    std::string dir_;
    bool own_dir_ = false;
    Course course_;
    Pose start_pose_;
    ByteLog byte_log_; // outlives the devices that record into it
    bool recording_bytes_ = false;
    std::unique_ptr<RobotModel> model_;
    std::vector<PtyDevice *> devices_;

    std::unique_ptr<WheelBoard> wheel_board_;
    std::unique_ptr<MotorDriver> motor_l_;
    std::unique_ptr<MotorDriver> motor_r_;
    std::unique_ptr<SensorBoardInputs> sensor_inputs_;
    std::unique_ptr<SensorBoardCodes> sensor_codes_;
    std::unique_ptr<SonarUnit> sonar_unit_;
    std::unique_ptr<CompassBridge> compass_bridge_;

    void publish_pose_loop(Pose written);
    void tell_collisions(std::size_t &told);
    void stop_pose_publisher();
    std::mutex pose_mu_;
    std::condition_variable pose_cv_;
    bool pose_stop_ = false;
    bool model_commanded_ = false; // since the model thread last looked
    std::thread pose_thread_;
    std::mutex listeners_mu_;
    std::vector<std::function<void(const Collision &)>> collision_listeners_;
};

} // namespace sim
