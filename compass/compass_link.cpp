#include "compass/compass_link.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "compass/heading_map.h"
#include "line/bounded_read.h"
#include "line/device_path.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace compass_line {

// The compass line's own handle (not the shared fd5), the settings it had before set-up,
// and the settings applied. -1 until the line has been opened.
int fd5 = -1;
termios oldtio;
termios newtio;

constexpr char config_command[] = DS_CONFIG_COMMAND;
constexpr char query_command[] = DS_QUERY_COMMAND;
static_assert(sizeof config_command - 1 == 27 && sizeof query_command - 1 == 10);

constexpr char encode_error[] = "number encord error\n";

int digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void write_all(int fd, const char *s, std::size_t n)
{
    [[maybe_unused]] ssize_t w = write(fd, s, n);
}

} // namespace compass_line

extern "C" {

int ds_decode_tenths(const unsigned char reply[6])
{
    constexpr int positions[4] = {1, 2, 4, 5};
    int value = 0;
    for (int p : positions) {
        const int d = compass_line::digit_value(reply[p]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

int ds_tenths_to_degrees(int tenths)
{
    const int q = tenths / 10;
    const int degrees = tenths % 10 > 4 ? q + 1 : q;
    return degrees == 360 ? 0 : degrees;
}

void ds_track_start(struct ds_tracker *t, int heading)
{
    // The reference reading as if it had been the first update: difference e = -360,
    // published 0. The first real update is then unwrapped against it like any other, so
    // a robot that sits near the 0/360 seam starts near 0, not a whole turn off.
    t->base = heading;
    t->prev = -360;
    t->offset = 360;
    t->has_base = 1;
}

int ds_track_step(struct ds_tracker *t, int heading)
{
    if (!t->has_base)
        ds_track_start(t, heading);
    const int e = t->base - heading - 360;
    const int d = e - t->prev;
    if (d > 180)
        t->offset -= 360;
    else if (d < -180)
        t->offset += 360;
    t->prev = e;
    return t->offset + e;
}

} // extern "C"

namespace compass_line {

void set_up()
{
    // One line for the module: a second set-up gives back the first one's handle.
    if (fd5 >= 0)
        close(fd5);
    char path[256];
    fd5 = open(robot_device_path("/dev/ttyS1", path, sizeof path), O_RDWR | O_NOCTTY);
    if (fd5 < 0) {
        write_all(STDERR_FILENO, "couldn't open fd5 \n", 19);
        return;
    }
    // Non-blocking and without O_ASYNC: every read is bounded by a poll, and nothing in the
    // robot handles the SIGIO that asynchronous mode would raise on each reply.
    fcntl(fd5, F_SETFL, O_NONBLOCK);
    tcgetattr(fd5, &oldtio);
    std::memset(&newtio, 0, sizeof newtio);
    newtio.c_cflag = B19200 | CS8 | CREAD | CLOCAL;
    newtio.c_iflag = IGNPAR;
    newtio.c_oflag = 0;
    newtio.c_lflag = 0;
    newtio.c_cc[VMIN] = ds_reply_len;
    newtio.c_cc[VTIME] = 0;
    tcflush(fd5, TCIFLUSH);
    tcsetattr(fd5, TCSANOW, &newtio);
    write_all(fd5, config_command, sizeof config_command - 1);
}

int query()
{
    // A late or unread answer must not be taken for this reply.
    tcflush(fd5, TCIFLUSH);
    write_all(fd5, query_command, sizeof query_command - 1);
    usleep(ds_pause_us);

    unsigned char reply[ds_reply_len];
    const int got = read_within(fd5, reply, ds_reply_len, ds_reply_wait_ms);
    if (got < ds_reply_len) {
        char msg[96];
        const int n = std::snprintf(msg, sizeof msg, "compass /dev/ttyS1: %d of %d reply bytes\n", got,
                                    static_cast<int>(ds_reply_len));
        write_all(STDERR_FILENO, msg, static_cast<std::size_t>(n));
        return ds_bad_reply;
    }
    const int tenths = ds_decode_tenths(reply);
    if (tenths < 0) {
        write_all(STDERR_FILENO, encode_error, sizeof encode_error - 1);
        return ds_bad_reply;
    }
    robot::store_shared(retang, ds_tenths_to_degrees(tenths));
    heading_map();
    return robot::load_shared(retang);
}

} // namespace compass_line

extern "C" {

void ini_ds(void)
{
    compass_line::set_up();
}

int ds_get(void)
{
    return compass_line::query();
}

void *ds_thread(void *)
{
    ini_ds();
    usleep(ds_pause_us);
    ds_get(); // the first reading after configuration is not used
    usleep(ds_pause_us);
    ds_tracker tracker{};
    const int reference = ds_get();
    if (reference != ds_bad_reply)
        ds_track_start(&tracker, reference);
    for (;;) {
        const int heading = ds_get();
        // A failed reading publishes nothing; without a reference the next good one is it.
        if (heading != ds_bad_reply)
            robot::store_shared(velks.ds_ang, ds_track_step(&tracker, heading));
        usleep(ds_pause_us);
        if (robot::load_shared(velks.ds_stop) == 1)
            break;
    }
    pthread_exit(nullptr);
}

} // extern "C"
