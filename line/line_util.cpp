#include "line/line_util.h"

#include <cstring>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "line/bounded_read.h"
#include "state/robot_state.h"

#ifndef ROBOT_MOTOR_WAIT_MS
#define ROBOT_MOTOR_WAIT_MS 50
#endif

namespace {

constexpr int uss_wait_ms = 50;
constexpr int motor_wait_ms = ROBOT_MOTOR_WAIT_MS;

// One byte within wait_ms, or -1 when the wait ran out or the line delivered nothing. The
// ultrasonic unit's and the wheel board's reads are the only ones made here, so each names
// its device for the recorder.
int wait_and_read(int fd, int wait_ms, int device)
{
    unsigned char byte = 0;
    if (read_within(fd, &byte, 1, wait_ms) != 1)
        return -1;
    robot_bytes_note(device, robot_bytes_from_device, &byte, 1);
    return byte;
}

} // namespace

extern "C" {

int set_serial_port(int fd, struct termios *saved)
{
    tcgetattr(fd, saved);
    termios raw;
    std::memset(&raw, 0, sizeof raw);
    raw.c_iflag = 0;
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
    int c = wait_and_read(fd, uss_wait_ms, bytes_ultrasonic);
    if (c < 0) {
        uss_read_err = 1;
        return 0;
    }
    return c;
}

int get_serial_char_motor(int fd)
{
    int c = wait_and_read(fd, motor_wait_ms, bytes_wheel_board);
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
