// Compass probe: sets up the compass line "/dev/ttyS1" with its own settings (carriage
// returns dropped), sends the bridge its configuration command, asks once for a heading and
// prints the first reply byte as a signed value: "ds=%d".
//
// The reply is awaited 500 ms after the query, and at most 500 ms more. A missing or short
// reply prints a message on standard error and "ds=9999", and the exit status is then 1.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "line/bounded_read.h"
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
    const int got = read_within(fd5, reply, reply_len, reply_wait_ms);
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
