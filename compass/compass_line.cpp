#include "compass/compass_line.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "compass/heading_map.h"
#include "line/bounded_read.h"
#include "line/device_path.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

// The robot's compass line, opened by ini_ds (its handle is the module's own, apart from the
// shared fd5).
ds_line bridge_line{-1, {}, {}};

constexpr char config_command[] = DS_CONFIG_COMMAND;
constexpr char query_command[] = DS_QUERY_COMMAND;
static_assert(sizeof config_command - 1 == 27 && sizeof query_command - 1 == 10);

constexpr char open_error[] = "couldn't open fd5 \n";
constexpr char encode_error[] = "number encord error\n";

ssize_t write_text(int fd, const char *s)
{
    return write(fd, s, std::strlen(s));
}

// The health values beside the tracked turn, after each heading query.
int query_failed()
{
    const int run = robot::load_shared(ds_fail_run);
    robot::store_shared(ds_fail_run, run < INT_MAX ? run + 1 : run);
    robot::store_shared(ds_read_ok, 0);
    return ds_bad_reply;
}

void query_succeeded()
{
    robot::store_shared(ds_fail_run, 0);
    robot::store_shared(ds_read_ok, 1);
}

} // namespace

extern "C" {

int ds_line_set_up(struct ds_line *line, tcflag_t iflag, const char *command, const char *open_error)
{
    char path[256];
    line->fd = open(robot_device_path("/dev/ttyS1", path, sizeof path), O_RDWR | O_NOCTTY);
    if (line->fd < 0) {
        write_text(STDERR_FILENO, open_error);
        return -1;
    }
    // Non-blocking and without O_ASYNC: every read is bounded by a poll, and nothing in the
    // robot handles the SIGIO that asynchronous mode would raise on each reply.
    fcntl(line->fd, F_SETFL, O_NONBLOCK);
    tcgetattr(line->fd, &line->oldtio);
    std::memset(&line->newtio, 0, sizeof line->newtio);
    line->newtio.c_cflag = B19200 | CS8 | CREAD | CLOCAL;
    line->newtio.c_iflag = iflag;
    line->newtio.c_cc[VMIN] = ds_reply_len;
    line->newtio.c_cc[VTIME] = 0;
    tcflush(line->fd, TCIFLUSH);
    tcsetattr(line->fd, TCSANOW, &line->newtio);
    const ssize_t sent = write_text(line->fd, command);
    robot_bytes_note(bytes_compass, robot_bytes_to_device, command, sent);
    return static_cast<int>(sent);
}

int ds_line_query(int fd, unsigned char reply[ds_reply_len], unsigned pause_us, int wait_ms)
{
    // A late or unread answer must not be taken for this reply.
    tcflush(fd, TCIFLUSH);
    const ssize_t sent = write(fd, query_command, sizeof query_command - 1);
    robot_bytes_note(bytes_compass, robot_bytes_to_device, query_command, sent);
    usleep(pause_us);
    const int got = read_within(fd, reply, ds_reply_len, wait_ms);
    robot_bytes_note(bytes_compass, robot_bytes_from_device, reply, got);
    return got;
}

void ds_line_report_short(int got)
{
    char msg[96];
    std::snprintf(msg, sizeof msg, "compass /dev/ttyS1: %d of %d reply bytes\n", got,
                  static_cast<int>(ds_reply_len));
    write_text(STDERR_FILENO, msg);
}

void ini_ds(void)
{
    // One line for the module: a second set-up gives back the first one's handle.
    if (bridge_line.fd >= 0)
        close(bridge_line.fd);
    ds_line_set_up(&bridge_line, IGNPAR, config_command, open_error);
}

int ds_get(void)
{
    unsigned char reply[ds_reply_len];
    const int got = ds_line_query(bridge_line.fd, reply, ds_pause_us, ds_reply_wait_ms);
    if (got < ds_reply_len) {
        ds_line_report_short(got);
        return query_failed();
    }
    const int tenths = ds_decode_tenths(reply);
    if (tenths < 0) {
        write_text(STDERR_FILENO, encode_error);
        return query_failed();
    }
    robot::store_shared(retang, ds_tenths_to_degrees(tenths));
    heading_map();
    query_succeeded();
    return robot::load_shared(retang);
}

} // extern "C"
