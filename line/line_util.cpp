#include "line/line_util.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "state/robot_state.h"

#ifndef ROBOT_MOTOR_WAIT_US
#define ROBOT_MOTOR_WAIT_US 50000
#endif

namespace {

constexpr int uss_wait_us = 50000;
constexpr int motor_wait_us = ROBOT_MOTOR_WAIT_US;

long long now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// Waits up to wait_us for one byte on fd and reads it. Returns the byte, or -1 when the
// wait ran out or the line delivered nothing. A signal does not cut the wait short: the
// wait goes on for the time that is left. (poll rather than select: a descriptor number
// above the select set's size must not corrupt memory.)
int wait_and_read(int fd, int wait_us)
{
    const long long deadline = now_us() + wait_us;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        long long left_us = deadline - now_us();
        if (left_us < 0)
            left_us = 0;
        int r = poll(&p, 1, static_cast<int>((left_us + 999) / 1000));
        if (r == 0)
            return -1;
        if (r < 0) {
            if (errno == EINTR && left_us > 0)
                continue;
            return -1;
        }
        break;
    }
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? byte : -1;
}

} // namespace

extern "C" {

int set_serial_port(int fd, struct termios *saved)
{
    tcgetattr(fd, saved);
    termios raw;
    std::memset(&raw, 0, sizeof raw);
    raw.c_iflag = IGNCR;
    raw.c_oflag = 0;
    raw.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    raw.c_lflag = 0;
    raw.c_line = 0;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &raw);
    return 0;
}

int close_serial_port(int fd, struct termios *saved)
{
    tcsetattr(fd, TCSANOW, saved);
    return close(fd);
}

int get_serial_char(int fd)
{
    uss_read_err = 0;
    int c = wait_and_read(fd, uss_wait_us);
    if (c < 0) {
        uss_read_err = 1;
        return 0;
    }
    return c;
}

int get_serial_char_motor(int fd)
{
    int c = wait_and_read(fd, motor_wait_us);
    if (c < 0) {
        motor_read_err = 1;
        return 0;
    }
    motor_read_err = 0;
    return c;
}

int put_serial_string(int fd, const char *s)
{
    size_t len = std::strlen(s);
    ssize_t n = write(fd, s, len);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

int put_serial_char(int fd, char c)
{
    return write(fd, &c, 1) == 1 ? 0 : -1;
}

} // extern "C"
