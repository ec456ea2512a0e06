// Opens the simulated motor driver lines as a robot control program does: raw, with a read
// that gives up after 0.5 s.
#pragma once

#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "sim/simulator.hpp"
#include "state/robot_state.h"

inline int open_driver_line(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

inline void open_driver_lines(sim::Simulator &robot)
{
    fd1 = open_driver_line(robot.motor_l().link_path());
    fd2 = open_driver_line(robot.motor_r().link_path());
    pthread_attr_init(&attr_motor);
}
