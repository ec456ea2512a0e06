#include "sonar/sonar_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "line/bounded_read.h"
#include "line/device_path.h"
#include "line/line_util.h"
#include "state/robot_state.h"

namespace {

// The unit works through its requests one at a time, in order, and its reply does not name
// the channel: a reply that comes after its query gave up is taken by whoever listens next.
// What the unit may still send is kept here, per line, so that no reply is ever taken for
// another request's.
//
// How long a reply can take: the unit measures when asked and answers once the echo from
// the farthest distance it listens to is back. It listens to 6 m at most: 12 m there and back
// at 343 m/s is 35 ms; the request and the two reply bytes take 3 x 10 bits at 9600 baud,
// 3.1 ms, on the line: 38 ms, inside the 50 ms a byte is waited for. A reply still due after a
// query has given up is looked for until owed_reply_window_ms after its request (about two and
// a half times the unit's longest answer: room for a loaded machine's scheduling); the next
// query waits out the rest of that window for it before it asks.
constexpr long long owed_reply_window_ms = 100;
// A reply the window passed by is written off but may still come: up to a second late, and
// the unit works through what it was asked after it, answering each within its own window.
// So stray bytes are looked for until this long after the last request that may have asked
// for them, or after the last of them that came. A unit that answers later than that is
// beyond what the queries can keep apart, but what it sends unasked is still caught where it
// shows (bytes waiting before a request, more bytes than are due after a reply).
constexpr long long late_reply_horizon_ms = 1000 + owed_reply_window_ms;
// A query tells its own reply from stray ones while at most two replies may still come
// before it (see checked_exchange); with more due it does not ask.
constexpr int most_stray_bytes = 2 * sonar_reply_len;
constexpr int byte_wait_ms = 50; // as get_serial_char waits
constexpr int line_name_len = 256;
constexpr int drain_reads = 64; // bounds a drain even on a line that never runs dry

struct UnitDebt {
    char line[line_name_len]; // the device path the requests went to
    int owed;                 // bytes of the last request's reply due, within the window
    long long asked_ms;       // when the last request went out (monotonic clock)
    int stray;                // bytes of written-off replies that may still come ...
    long long stray_until_ms; // ... until then
};

UnitDebt debt{};

long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

long long later_of(long long a, long long b)
{
    return a > b ? a : b;
}

// Another unit answers on another line: nothing this one owed can come there.
void adopt_line(const char *line)
{
    if (std::strcmp(debt.line, line) == 0)
        return;
    debt = UnitDebt{};
    std::strncpy(debt.line, line, sizeof debt.line - 1);
}

// The owed reply the window passed by becomes stray: its whole-reply part may still come
// (a reply's two bytes go out back to back, so the rest of a reply whose first byte came is
// lost, not late). Stray bytes past their horizon are forgotten.
void write_off_overdue()
{
    const long long now = now_ms();
    if (debt.owed > 0 && now - debt.asked_ms >= owed_reply_window_ms) {
        if (debt.owed == sonar_reply_len) {
            debt.stray += sonar_reply_len;
            debt.stray_until_ms = later_of(debt.stray_until_ms, debt.asked_ms + late_reply_horizon_ms);
        }
        debt.owed = 0;
    }
    if (debt.stray > 0 && now > debt.stray_until_ms)
        debt.stray = 0;
}

// Bytes came that no request of this query asked for: stray ones first (the oldest), then
// owed ones. A stray byte shows a unit that is working through a queue: what is still due
// may come for another horizon. More than anything due means the unit answers later than
// the horizon or sends what nobody asked: from now on a reply may come at any time, for a
// horizon.
void count_arrivals(int n)
{
    const int from_stray = n < debt.stray ? n : debt.stray;
    debt.stray -= from_stray;
    n -= from_stray;
    if (from_stray > 0 && debt.stray > 0)
        debt.stray_until_ms = later_of(debt.stray_until_ms, now_ms() + late_reply_horizon_ms);
    const int from_owed = n < debt.owed ? n : debt.owed;
    debt.owed -= from_owed;
    n -= from_owed;
    if (n > 0) {
        debt.stray = debt.stray > sonar_reply_len ? debt.stray : sonar_reply_len;
        debt.stray_until_ms = later_of(debt.stray_until_ms, now_ms() + late_reply_horizon_ms);
    }
}

// The unit's line I/O beside get_serial_char (which records its own bytes): each records
// what it moved (bytes/byte_record.h).
int send_request(int fd, const char *request)
{
    const int r = put_serial_string(fd, request);
    if (r == 0)
        robot_bytes_note(bytes_ultrasonic, robot_bytes_to_device, request,
                         static_cast<long>(std::strlen(request)));
    return r;
}

int read_noted(int fd, unsigned char *buf, int len, int wait_ms)
{
    const int n = read_within(fd, buf, len, wait_ms);
    robot_bytes_note(bytes_ultrasonic, robot_bytes_from_device, buf, n);
    return n;
}

// Whatever the line holds now, taken without waiting (the line is opened non-blocking).
int take_waiting(int fd)
{
    unsigned char buf[16];
    int taken = 0;
    for (int i = 0; i < drain_reads; ++i) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        robot_bytes_note(bytes_ultrasonic, robot_bytes_from_device, buf, n);
        taken += static_cast<int>(n);
    }
    return taken;
}

// Waits out the rest of the owed reply's window for it.
void wait_owed_reply(int fd)
{
    while (debt.owed > 0) {
        const long long left = debt.asked_ms + owed_reply_window_ms - now_ms();
        if (left <= 0)
            return;
        unsigned char buf[sonar_reply_len];
        const int n = read_noted(fd, buf, debt.owed, static_cast<int>(left));
        if (n == 0)
            return;
        count_arrivals(n);
    }
}

// Waits one byte wait for stray bytes when more are due than a query can tell apart.
void wait_strays(int fd)
{
    if (debt.stray <= most_stray_bytes)
        return;
    unsigned char buf[16];
    const int want = debt.stray - most_stray_bytes;
    count_arrivals(read_noted(fd, buf, want < 16 ? want : 16, byte_wait_ms));
}

#ifdef ROBOT_SONAR_WHEELMON_BUILD
// This form reads a byte that did not come as 0: nothing at all reads as 0, 0.
const int nothing_came = sonar_range(0, 0);
#else
const int nothing_came = sonar_failed;
#endif

// The request, and the reply read in the form the build gives a reply that is not all there.
// Only with nothing due: the first reply to come is this request's.
int plain_exchange(int fd, const char *request)
{
    const bool sent = send_request(fd, request) == 0 && request[0] != '\0';
    if (sent) {
        debt.owed = sonar_reply_len;
        debt.asked_ms = now_ms();
    }
    unsigned char reply[sonar_reply_len];
    [[maybe_unused]] bool missed = false;
    for (unsigned char &b : reply) {
        b = static_cast<unsigned char>(get_serial_char(fd));
        if (uss_read_err == 1) {
#ifdef ROBOT_SONAR_WHEELMON_BUILD
            missed = true;
            continue;
#else
            return sonar_failed;
#endif
        }
        if (sent)
            --debt.owed;
        else
            count_arrivals(1);
#ifdef ROBOT_SONAR_WHEELMON_BUILD
        // After a byte that did not come, the next one to come is that byte, late: it has no
        // place in this reply, which keeps 0 here.
        if (missed)
            b = 0;
#endif
    }
    return sonar_range(reply[0], reply[1]);
}

// With written-off replies that may still come first, the first reply to come may be one of
// them or this request's. The request is sent again each time a reply's worth has come: the
// reply that comes after as many bytes as may still be due is one of this query's own,
// whichever of the stray ones came or were lost, and is the one taken. Requests go out one
// after the other, so the unit never has more than three to work through; a reply that does
// not come in time gives nothing_came, and what is then due stays stray for a horizon from
// this query's last request. After a taken reply, what may still be due keeps the horizon it
// had: a lost reply costs the queries a second of extra requests, not a second of -1.
// What this cannot see: when the written-off reply did come first, the one still due is this
// query's last request's. A unit that answers it later than the query lasts, after it had
// answered the one before at once, leaves it to come under the older horizon, and it may come
// after that horizon has passed; it is then caught only where it shows (bytes waiting before a
// request, more bytes after a reply than are due).
int checked_exchange(int fd, const char *request)
{
    const int stray = debt.stray;
    const int need = stray + sonar_reply_len;
    int asked = 0;
    int got = 0;
    long long last_ask_ms = 0;
    unsigned char tail[sonar_reply_len] = {0, 0};
    bool timed_out = false;
    while (got < need) {
        // Everything asked so far may be in (or lost): ask again.
        if (got >= asked * sonar_reply_len) {
            if (send_request(fd, request) != 0 || request[0] == '\0') {
                timed_out = true; // nothing went out, nothing of ours can come
                break;
            }
            ++asked;
            last_ask_ms = now_ms();
        }
        const int b = get_serial_char(fd);
        if (uss_read_err == 1) {
            timed_out = true;
            break;
        }
        tail[0] = tail[1];
        tail[1] = static_cast<unsigned char>(b);
        ++got;
    }
    debt.stray = stray + asked * sonar_reply_len - got;
    if (timed_out) {
        // A reply cut short has lost its rest; whole replies may still come.
        debt.stray += debt.stray % sonar_reply_len;
        if (asked > 0)
            debt.stray_until_ms = later_of(debt.stray_until_ms, last_ask_ms + late_reply_horizon_ms);
        return nothing_came;
    }
    return sonar_range(tail[0], tail[1]);
}

void report_unopenable(const char *line)
{
    char msg[line_name_len + 96];
    const int n =
        std::snprintf(msg, sizeof msg, "ultrasonic unit: cannot open %s: %s\n", line, std::strerror(errno));
    if (n > 0) [[maybe_unused]]
        ssize_t w = write(STDERR_FILENO, msg, std::min(static_cast<std::size_t>(n), sizeof msg - 1));
}

} // namespace

extern "C" {

int sonar_read(unsigned int channel)
{
    if (channel > sonar_max_channel)
        return sonar_failed;
    // The channel as a one-character text; channel 0 is the empty text, so nothing is sent
    // and the reply times out.
    const char request[2] = {static_cast<char>(channel), '\0'};

    char path[line_name_len];
    const char *line = robot_device_path("/dev/ttyS0", path, sizeof path);
    fd0 = open(line, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd0 < 0) {
        report_unopenable(line);
        exit(-1);
    }
    adopt_line(line);
    // Bytes that came while the line was closed are counted before the set-up drops them,
    // and so is anything that came after its flush.
    count_arrivals(take_waiting(fd0));
    termios saved;
    set_serial_port(fd0, &saved);
    count_arrivals(take_waiting(fd0));
    wait_owed_reply(fd0);
    write_off_overdue();
    wait_strays(fd0);

    int range = nothing_came;
    if (debt.stray == 0 && debt.owed == 0)
        range = plain_exchange(fd0, request);
    else if (debt.stray <= most_stray_bytes && debt.owed == 0)
        range = checked_exchange(fd0, request);
    // More bytes after the reply than anything due: the bytes taken may not be this
    // request's reply.
    const int due = debt.stray + debt.owed;
    const int after = take_waiting(fd0);
    count_arrivals(after);
    if (after > due)
        range = nothing_came;
    close_serial_port(fd0, &saved);
    return range;
}

} // extern "C"
