#include "sonar/sonar_read.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "line/device_path.h"
#include "line/line_util.h"
#include "state/robot_state.h"

namespace {

// The unit works through its requests one at a time and its reply does not name the
// channel. A query that gives up before the whole reply came leaves the rest of it due, and
// a unit that answers late hands that rest to whoever listens next: the next query would
// take the right-hand range for the front one. So what the unit still owes on a line is
// kept here, and no new request goes out on that line until the owed bytes have come (they
// are thrown away) or the unit has had longer than any answer can take (it lost the request
// or the reply).
constexpr long owed_reply_lapse_ms = 1000;
constexpr int line_name_len = 256;
constexpr int drain_reads = 64; // bounds a drain even on a line that never runs dry

struct OwedReply {
    char line[line_name_len]; // the device path the request went to
    int bytes;                // reply bytes still due
    timespec asked;           // when the request went out
};

OwedReply owed{};

long ms_since(const timespec &t)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - t.tv_sec) * 1000L + (now.tv_nsec - t.tv_nsec) / 1000000L;
}

void expect_reply(const char *line)
{
    std::strncpy(owed.line, line, sizeof owed.line - 1);
    owed.line[sizeof owed.line - 1] = '\0';
    owed.bytes = sonar_reply_len;
    clock_gettime(CLOCK_MONOTONIC, &owed.asked);
}

void took_bytes(long n)
{
    owed.bytes = n >= owed.bytes ? 0 : owed.bytes - static_cast<int>(n);
}

// A debt that is not this line's (another unit answers here now) or too old is written off.
void write_off_lost_reply(const char *line)
{
    if (owed.bytes > 0 && (std::strcmp(owed.line, line) != 0 || ms_since(owed.asked) > owed_reply_lapse_ms))
        owed.bytes = 0;
}

// Takes whatever the line holds now, without waiting (the line is opened non-blocking),
// and counts it against the owed bytes.
void drain_line(int fd)
{
    unsigned char buf[16];
    for (int i = 0; i < drain_reads; ++i) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        took_bytes(n);
    }
}

// Waits, a byte wait at a time, for the rest of a late reply; false when a wait runs out
// with bytes still due (uss_read_err is then 1).
bool settle_owed_reply(int fd)
{
    while (owed.bytes > 0) {
        get_serial_char(fd);
        if (uss_read_err == 1)
            return false;
        took_bytes(1);
    }
    return true;
}

} // namespace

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
#ifdef ROBOT_SONAR_WHEELMON_BUILD
    // This form reads a byte that did not come as 0: nothing at all reads as 0, 0.
    const int nothing_came = sonar_range(0, 0);
#else
    const int nothing_came = sonar_failed;
#endif

    char path[line_name_len];
    const char *line = robot_device_path("/dev/ttyS0", path, sizeof path);
    fd0 = open(line, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd0 < 0)
        exit(-1);
    write_off_lost_reply(line);
    // Bytes that came while the line was closed are counted before the set-up drops them.
    drain_line(fd0);
    termios saved;
    set_serial_port(fd0, &saved);
    if (!settle_owed_reply(fd0)) {
        close_serial_port(fd0, &saved);
        return nothing_came;
    }
    // Anything that came after the set-up's flush is not this query's answer either.
    drain_line(fd0);
    if (put_serial_string(fd0, request) == 0 && request[0] != '\0')
        expect_reply(line);

    unsigned char reply[sonar_reply_len];
    [[maybe_unused]] bool missed = false;
    for (unsigned char &b : reply) {
        b = static_cast<unsigned char>(get_serial_char(fd0));
#ifdef ROBOT_SONAR_WHEELMON_BUILD
        if (uss_read_err == 1) {
            missed = true;
            continue;
        }
        took_bytes(1);
        // After a byte that did not come, the next one to come is that byte, late: it has
        // no place in this reply, which keeps 0 here.
        if (missed)
            b = 0;
#else
        if (uss_read_err == 1) {
            close_serial_port(fd0, &saved);
            return sonar_failed;
        }
        took_bytes(1);
#endif
    }
    const int range = sonar_range(reply[0], reply[1]);
    close_serial_port(fd0, &saved);
    return range;
}

} // extern "C"
