// Simulated robot: all emulated devices in one device directory, over one robot model.
//
// In a test:
//     sim::Simulator robot;          // a fresh directory under /tmp, devices started
//     robot.export_env();            // ROBOT_DEV_DIR=<dir> for the modules in this process
//     robot.wheel_board().set_silent(true);
// As a process: robot_sim [options] -- COMMAND ... (see robot_sim_main.cpp).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/clock.hpp"
#include "sim/devices/compass_bridge.hpp"
#include "sim/devices/device_table.hpp"
#include "sim/devices/motor_driver.hpp"
#include "sim/devices/pty_device.hpp"
#include "sim/devices/replay.hpp"
#include "sim/devices/sensor_board.hpp"
#include "sim/devices/sonar_unit.hpp"
#include "sim/devices/wheel_board.hpp"
#include "sim/runner/byte_log.hpp"
#include "sim/runner/device_dir.hpp"
#include "sim/world/course.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"

namespace sim {

// Noise on the sensors' readings, drawn per reading from the model's seed (sim/world/noise.hpp);
// all 0 (none) unless asked.
struct SensorNoise {
    double sonar_spread_mm = 0;    // standard deviation added to each ultrasonic range
    double sonar_lost = 0;         // chance that a range request's echo is lost (nothing in range)
    double compass_bias_deg = 0;   // added to every compass heading
    double compass_spread_deg = 0; // standard deviation added to each compass heading
};

struct SimOptions {
    // Empty: a fresh directory DIR/robot_sim.XXXXXX (DIR: $TMPDIR, else /tmp), marked with
    // its owner and removed with everything in it when the simulator goes. Given: that
    // directory, made if it is not there (its parent must be), left in place afterwards
    // (sim/runner/device_dir.hpp).
    std::string dir;
    std::optional<Course> course; // none: the built-in course (courses/default.toml)
    bool paced = false;           // send device bytes at their wire rate
    RobotModel::Params model;     // time constant, noise, seed, start pose (none: the course's)
    SensorNoise sensor_noise;     // drawn from model.seed
    // Set once the devices have started, those with a later start (DeviceFault::from_s) by
    // apply_due_faults() when their time has come.
    std::vector<DeviceFault> faults;
    std::string bytes_file; // given: every device's bytes logged there (sim/runner/byte_log.hpp)
    std::shared_ptr<Output> bytes_output; // or there, opened already (robot_sim's --bytes)
    // Given: its devices answer from this recording (sim/devices/replay.hpp).
    std::shared_ptr<const Recording> replay;
};

// A fault knob of the run, and the model time it was switched on (none: not yet).
struct ScheduledFault {
    DeviceFault fault;
    std::optional<double> applied_s;
};

class Simulator {
public:
    Simulator();
    explicit Simulator(SimOptions options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    const std::string &dir() const { return dir_.path(); }
    RobotModel &model() { return *model_; }
    const Pose &start_pose() const { return start_pose_; }
    const World &world() const { return world_; }
    const Course &course() const { return world_.course(); }

    WheelBoard &wheel_board() { return *wheel_board_; }
    MotorDriver &motor_l() { return *motor_l_; }                   // left wheel's motor driver
    MotorDriver &motor_r() { return *motor_r_; }                   // right wheel's motor driver
    SensorBoardInputs &sensor_inputs() { return *sensor_inputs_; } // irs_ts_ws
    SensorBoardCodes &sensor_codes() { return *sensor_codes_; }    // irs_code
    SonarUnit &sonar_unit() { return *sonar_unit_; }               // ttyS0
    CompassBridge &compass_bridge() { return *compass_bridge_; }   // ttyS1

    // Every device, in the order of sim/devices/device_table.hpp, and one by its name
    // (nullptr when there is none of that name).
    const std::vector<PtyDevice *> &devices() const { return devices_; }
    PtyDevice *device(const std::string &name) const;
    // Sets a fault knob. Throws std::invalid_argument for a device or knob there is not.
    void apply(const DeviceFault &fault);
    // The run's fault knobs (SimOptions::faults), each with when it was switched on. Those
    // with a later start are switched on by apply_due_faults(), called from one thread.
    const std::vector<ScheduledFault> &faults() const { return faults_; }
    // The model time the next fault knob is due at; none when all are on.
    std::optional<double> next_fault_s() const;
    // Switches on every fault knob due by model time `now_s`.
    void apply_due_faults(double now_s);

    // The byte log of every device (sim/runner/byte_log.hpp). Devices record into it from the start
    // when SimOptions::bytes_file is given, and from record_bytes() on otherwise (the live
    // view keeps the recent exchanges of its ring).
    ByteLog &byte_log() { return byte_log_; }
    void record_bytes();

    // The replay of SimOptions::replay (sim/devices/replay.hpp); nullptr without one.
    Replay *replay() { return replay_.get(); }
    // Waits (bounded: `timeout` in all) until every device has taken what the program wrote.
    void wait_devices_idle(std::chrono::milliseconds timeout);

    // Sets ROBOT_DEV_DIR in this process's environment.
    void export_env() const;

    // The course, published for the stand-in camera tool (another process) as the file
    // "course.toml" in the device directory at the start, and the robot's pose as the file
    // "pose" (sim/world/published.hpp). The simulator's model thread looks at the pose every
    // 20 ms while the robot can move and replaces the file whole when it has moved; with the
    // robot at rest the thread sleeps until the next command to the model.
    std::string pose_file() const { return dir() + "/pose"; }

    // The robot's contacts with the course's surfaces so far, in order
    // (sim/world/robot_model.hpp: when each began, the pose then, which surface).
    std::vector<Collision> collisions() { return model_->collisions(); }
    // Adds a listener, called in the model thread once for each new contact, in order,
    // within about 20 ms of its start. A listener may read the simulator; it must not add
    // listeners. Add them before the robot moves.
    void on_collision(std::function<void(const Collision &)> listener);

private:
    template <class T>
    T *typed(std::string_view name) const;

    DeviceDir dir_; // goes last, once the devices have stopped
    World world_;
    Pose start_pose_;
    ByteLog byte_log_; // outlives the devices that record into it
    bool recording_bytes_ = false;
    std::vector<ScheduledFault> faults_;
    std::unique_ptr<RobotModel> model_;
    std::unique_ptr<Replay> replay_; // outlives the devices that answer from it
    std::vector<std::unique_ptr<PtyDevice>> owned_;
    std::vector<PtyDevice *> devices_;

    WheelBoard *wheel_board_ = nullptr;
    MotorDriver *motor_l_ = nullptr;
    MotorDriver *motor_r_ = nullptr;
    SensorBoardInputs *sensor_inputs_ = nullptr;
    SensorBoardCodes *sensor_codes_ = nullptr;
    SonarUnit *sonar_unit_ = nullptr;
    CompassBridge *compass_bridge_ = nullptr;

    void publish_pose_loop(Pose written);
    void tell_collisions(std::size_t &told);
    void stop_pose_publisher();
    std::mutex pose_mu_;
    Condition pose_cv_;
    bool pose_stop_ = false;
    bool model_commanded_ = false; // since the model thread last looked
    std::thread pose_thread_;
    std::mutex listeners_mu_;
    std::vector<std::function<void(const Collision &)>> collision_listeners_;
};

} // namespace sim
