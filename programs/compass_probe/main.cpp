// Compass probe: sets up the compass line "/dev/ttyS1" with its own settings (carriage
// returns dropped), sends the bridge its configuration command, asks once for a heading and
// prints the first reply byte as a signed value: "ds=%d".
//
// The reply is awaited 500 ms after the query, and at most 500 ms more. A missing or short
// reply prints a message on standard error and "ds=9999", and the exit status is then 1.
#include <cstdio>
#include <termios.h>

#include "compass/compass_line.h"
#include "compass/compass_reply.h"

// Named apart from the robot's compass operations of the same names.
namespace probe {

// Its configuration carries the field "t0x01" that the robot's does not.
constexpr char config_command[] = "* DM FB t0x01 @21 w47_74_51_41 \r\n";
static_assert(sizeof config_command - 1 == 33);
constexpr char open_error[] = "fd5(/dev/ttyS1) open error";
constexpr unsigned reply_pause_us = 500000;
constexpr int reply_wait_ms = 500;

ds_line line{-1, {}, {}};

int ds_set(const char *command)
{
    return ds_line_set_up(&line, IGNPAR | IGNCR, command, open_error);
}

int ds_get()
{
    unsigned char reply[ds_reply_len];
    const int got = ds_line_query(line.fd, reply, reply_pause_us, reply_wait_ms);
    if (got < ds_reply_len) {
        if (line.fd >= 0) // an unopened line has said so already
            ds_line_report_short(got);
        return ds_bad_reply;
    }
    return static_cast<signed char>(reply[0]);
}

} // namespace probe

int main()
{
    probe::ds_set(probe::config_command);
    const int ds = probe::ds_get();
    std::printf("ds=%d\n", ds);
    return ds == ds_bad_reply ? 1 : 0;
}
