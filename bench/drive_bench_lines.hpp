// Opens the simulated motor driver lines as a robot control program does: raw, with a read
// that gives up after 0.5 s.
#pragma once

#include "sim/simulator.hpp"
#include "state/robot_state.h"
#include "tests/support/driver_line.hpp"

inline void open_driver_lines(sim::Simulator &robot)
{
    fd1 = testing_support::open_driver_line(robot.motor_l().link_path());
    fd2 = testing_support::open_driver_line(robot.motor_r().link_path());
    pthread_attr_init(&attr_motor);
}
