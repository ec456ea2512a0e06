// A motor driver line as a robot control program sets it up: raw, with a read that gives up
// after `tenths` of a second (VMIN 0), so a silent driver cannot hang an exchange.
#pragma once

#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

inline void set_read_bound(int fd, int tenths)
{
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = static_cast<cc_t>(tenths);
    tcsetattr(fd, TCSANOW, &t);
}

// Opens a driver line by path with that set-up; -1 when it does not open.
inline int open_driver_line(const std::string &path, int tenths = 5)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0)
        set_read_bound(fd, tenths);
    return fd;
}

} // namespace testing_support
