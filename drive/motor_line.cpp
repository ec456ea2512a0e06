/*
 * Opens and configures a serial line through termios: motor_line_open passes its new descriptor to
 * motor_line_setup, while motor_line_check only inspects one and changes no settings.
 */
#include "drive/motor_line.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// VTIME is one unsigned byte of tenths of a second.
constexpr int max_read_tenths = 255;

} // namespace

extern "C" {

int motor_line_setup(int fd, int read_tenths)
{
    // Checked before the cast to cc_t below, which would wrap: 256 would become 0, a read that
    // does not wait.
    if (read_tenths < 0 || read_tenths > max_read_tenths) {
        errno = EINVAL;
        return -1;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return -1;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = static_cast<cc_t>(read_tenths);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return -1;
    tcflush(fd, TCIOFLUSH);
    return 0;
}

int motor_line_open(const char *path, int read_tenths)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (motor_line_setup(fd, read_tenths) != 0 && errno != ENOTTY) {
        // close may overwrite errno, so the set-up's error is kept across it for the caller.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int motor_line_check(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return -1;
    if (!S_ISCHR(st.st_mode) || !isatty(fd)) {
        errno = ENOTTY;
        return -1;
    }
    return 0;
}

} // extern "C"
