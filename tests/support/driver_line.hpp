// A motor driver line as a robot control program sets it up (drive/motor_line.h): raw, with a
// read that gives up after `tenths` of a second (VMIN 0), so a silent driver cannot hang an
// exchange. Tests that include this link the motor_line module.
#pragma once

#include <string>

#include "drive/motor_line.h"

namespace testing_support {

// The set-up on a line already open (the slave side of a test's own pseudo-terminal).
inline void set_read_bound(int fd, int tenths)
{
    motor_line_setup(fd, tenths);
}

// Opens a driver line by path with that set-up; -1 when it does not open.
inline int open_driver_line(const std::string &path, int tenths = 5)
{
    return motor_line_open(path.c_str(), tenths);
}

} // namespace testing_support
