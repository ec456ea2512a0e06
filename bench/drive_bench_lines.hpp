// Opens the simulated motor driver lines into fd1/fd2 as a robot control program does
// (drive/motor_line.h: raw, with a read that gives up after 0.5 s) and prepares attr_motor.
// Benches that include this link the motor_line module.
#pragma once

#include <pthread.h>

#include "drive/motor_line.h"
#include "sim/simulator.hpp"
#include "state/robot_state.h"

inline void open_driver_lines(sim::Simulator &robot)
{
    constexpr int read_tenths = 5;
    fd1 = motor_line_open(robot.motor_l().link_path().c_str(), read_tenths);
    fd2 = motor_line_open(robot.motor_r().link_path().c_str(), read_tenths);
    pthread_attr_init(&attr_motor);
}
