#include "sonar/sonar_read.h"

#include <cstdlib>
#include <fcntl.h>
#include <termios.h>

#include "line/device_path.h"
#include "line/line_util.h"
#include "state/robot_state.h"

extern "C" {

int sonar_range(unsigned char low, unsigned char high)
{
    if (high == sonar_no_range_high)
        return sonar_no_range;
    return low + 256 * high + sonar_range_offset;
}

int sonar_read(unsigned int channel)
{
    if (channel > sonar_max_channel)
        return sonar_failed;
    // The channel as a one-character text; channel 0 is the empty text, so nothing is sent
    // and the reply times out.
    const char request[2] = {static_cast<char>(channel), '\0'};

    char path[256];
    fd0 = open(robot_device_path("/dev/ttyS0", path, sizeof path), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd0 < 0)
        exit(-1);
    termios saved;
    set_serial_port(fd0, &saved);
    put_serial_string(fd0, request);

    unsigned char reply[sonar_reply_len];
    for (unsigned char &b : reply) {
        b = static_cast<unsigned char>(get_serial_char(fd0));
#ifndef ROBOT_SONAR_WHEELMON_BUILD
        if (uss_read_err == 1) {
            close_serial_port(fd0, &saved);
            return sonar_failed;
        }
#endif
    }
    const int range = sonar_range(reply[0], reply[1]);
    close_serial_port(fd0, &saved);
    return range;
}

} // extern "C"
