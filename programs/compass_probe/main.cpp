// Compass probe: sets up the compass line "/dev/ttyS1" with its own settings (carriage
// returns dropped), sends the bridge its configuration command, asks once for a heading and
// prints the first reply byte as a signed value: "ds=%d".
//
// The reply is awaited 500 ms after the query, and at most 500 ms more. A missing or short
// reply prints a message on standard error and "ds=9999", and the exit status is then 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "line/device_path.h"

namespace {

constexpr char config_command[] = "* DM FB t0x01 @21 w47_74_51_41 \r\n";
constexpr char query_command[] = "r@21 r2p\r\n";
static_assert(sizeof config_command - 1 == 33 && sizeof query_command - 1 == 10);
constexpr int reply_len = 6;
constexpr useconds_t reply_pause_us = 500000;
constexpr int reply_wait_ms = 500;
constexpr int bad_reply = 9999;

int fd5 = -1;
termios oldtio;
termios newtio;

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Up to len bytes within wait_ms; the count read.
int read_bounded(int fd, unsigned char *buf, int len, int wait_ms)
{
    if (fd < 0)
        return 0;
    const long long deadline = now_ms() + wait_ms;
    int got = 0;
    while (got < len) {
        long long left = deadline - now_ms();
        if (left < 0)
            left = 0;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & POLLNVAL))
            break;
        const ssize_t n = read(fd, buf + got, static_cast<std::size_t>(len - got));
        if (n > 0)
            got += static_cast<int>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
        if (r == 0)
            break;
    }
    return got;
}

int ds_set(const char *command)
{
    char path[256];
    fd5 = open(robot_device_path("/dev/ttyS1", path, sizeof path), O_RDWR | O_NOCTTY);
    if (fd5 < 0) {
        [[maybe_unused]] ssize_t w = write(STDERR_FILENO, "fd5(/dev/ttyS1) open error", 26);
        return -1;
    }
    // Non-blocking rather than asynchronous: reads are bounded by a poll, and SIGIO, which
    // asynchronous mode raises on every reply, would end this program.
    fcntl(fd5, F_SETFL, O_NONBLOCK);
    tcgetattr(fd5, &oldtio);
    std::memset(&newtio, 0, sizeof newtio);
    newtio.c_cflag = B19200 | CS8 | CREAD | CLOCAL;
    newtio.c_iflag = IGNPAR | IGNCR;
    newtio.c_oflag = 0;
    newtio.c_lflag = 0;
    newtio.c_line = 0;
    newtio.c_cc[VMIN] = reply_len;
    newtio.c_cc[VTIME] = 0;
    tcflush(fd5, TCIFLUSH);
    tcsetattr(fd5, TCSANOW, &newtio);
    return static_cast<int>(write(fd5, command, std::strlen(command)));
}

int ds_get()
{
    tcflush(fd5, TCIFLUSH);
    [[maybe_unused]] ssize_t w = write(fd5, query_command, sizeof query_command - 1);
    usleep(reply_pause_us);
    unsigned char reply[reply_len];
    const int got = read_bounded(fd5, reply, reply_len, reply_wait_ms);
    if (got < reply_len) {
        if (fd5 >= 0) // an unopened line has said so already
            std::fprintf(stderr, "compass /dev/ttyS1: %d of %d reply bytes\n", got, reply_len);
        return bad_reply;
    }
    return static_cast<signed char>(reply[0]);
}

} // namespace

int main()
{
    ds_set(config_command);
    const int ds = ds_get();
    std::printf("ds=%d\n", ds);
    return ds == bad_reply ? 1 : 0;
}
