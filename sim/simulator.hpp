// Simulated robot: all emulated devices in one device directory, over one robot model.
//
// In a test:
//     sim::Simulator robot;          // a fresh directory under /tmp, devices started
//     robot.export_env();            // ROBOT_DEV_DIR=<dir> for the modules in this process
//     robot.wheel_board().set_silent(true);
// As a process: robot_sim [options] -- COMMAND ... (see robot_sim_main.cpp).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/course.hpp"
#include "sim/motor_driver.hpp"
#include "sim/pty_device.hpp"
#include "sim/robot_model.hpp"
#include "sim/sensor_board.hpp"
#include "sim/sonar_unit.hpp"
#include "sim/compass_bridge.hpp"
#include "sim/wheel_board.hpp"

namespace sim {

struct SimOptions {
    std::string dir;          // empty: a fresh directory under $TMPDIR or /tmp
    bool paced = false;       // send device bytes at their wire rate
    RobotModel::Params model; // time constant, noise, start pose
};

class Simulator {
public:
    Simulator();
    explicit Simulator(SimOptions options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    const std::string &dir() const { return dir_; }
    RobotModel &model() { return *model_; }
    const Course &course() const { return course_; }

    WheelBoard &wheel_board() { return *wheel_board_; }
    MotorDriver &motor_l() { return *motor_l_; } // left wheel's motor driver
    MotorDriver &motor_r() { return *motor_r_; } // right wheel's motor driver
    SensorBoardInputs &sensor_inputs() { return *sensor_inputs_; } // irs_ts_ws
    SensorBoardCodes &sensor_codes() { return *sensor_codes_; }    // irs_code
    SonarUnit &sonar_unit() { return *sonar_unit_; }               // ttyS0
    CompassBridge &compass_bridge() { return *compass_bridge_; }   // ttyS1

    // Every device, and one by its name (nullptr when there is none of that name).
    const std::vector<PtyDevice *> &devices() const { return devices_; }
    PtyDevice *device(const std::string &name) const;

    // Sets ROBOT_DEV_DIR in this process's environment.
    void export_env() const;

    // The robot's pose, published for the stand-in camera tool (another process) as the
    // file "pose" in the device directory (sim/camera.hpp). It is looked at every 20 ms and
    // replaced whole (written aside, then renamed) only when the robot has moved.
    std::string pose_file() const { return dir_ + "/pose"; }

private:
    template <class T>
    T &add(std::unique_ptr<T> &slot, std::unique_ptr<T> device);

    std::string dir_;
    bool own_dir_ = false;
    Course course_;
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
    void stop_pose_publisher();
    std::mutex pose_mu_;
    std::condition_variable pose_cv_;
    bool pose_stop_ = false;
    std::thread pose_thread_;
};

} // namespace sim
