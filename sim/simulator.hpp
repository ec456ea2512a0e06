// Simulated robot: all emulated devices in one device directory, over one robot model.
//
// In a test:
//     sim::Simulator robot;          // a fresh directory under /tmp, devices started
//     robot.export_env();            // ROBOT_DEV_DIR=<dir> for the modules in this process
//     robot.wheel_board().set_silent(true);
// As a process: robot_sim [options] -- COMMAND ... (see robot_sim_main.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/course.hpp"
#include "sim/pty_device.hpp"
#include "sim/robot_model.hpp"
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

    // Every device, and one by its name (nullptr when there is none of that name).
    const std::vector<PtyDevice *> &devices() const { return devices_; }
    PtyDevice *device(const std::string &name) const;

    // Sets ROBOT_DEV_DIR in this process's environment.
    void export_env() const;

private:
    template <class T>
    T &add(std::unique_ptr<T> &slot, std::unique_ptr<T> device);

    std::string dir_;
    bool own_dir_ = false;
    Course course_;
    std::unique_ptr<RobotModel> model_;
    std::vector<PtyDevice *> devices_;

    std::unique_ptr<WheelBoard> wheel_board_;
};

} // namespace sim
