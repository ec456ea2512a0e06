#include "drive/drive_packet.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "line/line_wait.h"

namespace {

#ifdef ROBOT_STATUS4_BUILD
constexpr unsigned status_reply_len = motor_status4_len;
#else
constexpr unsigned status_reply_len = motor_status_len;
#endif

// A line whose settings give no read bound (not a terminal, or VTIME 0) still gives the rest
// of a reply this long to come.
constexpr int unbounded_line_rest_ms = 100;
constexpr int ms_per_tenth = 100;

// How the calling thread's last exchange went; each thread sees its own.
thread_local motor_exchange last_exchange{-1, 0, -1, EINVAL, 0, 0, -1, 0};

// The record of an exchange that is about to send `code` and expects `want` reply bytes.
motor_exchange exchange_record(int code, unsigned want)
{
    motor_exchange e{};
    e.code = code;
    e.want = want;
    e.ack = -1;
    return e;
}

// Records a request refused before anything was written: EINVAL, left in errno too.
int refuse_request()
{
    last_exchange = exchange_record(-1, 0);
    last_exchange.result = -1;
    last_exchange.err = EINVAL;
    errno = EINVAL;
    return -1;
}

// How a read on the line waits for the first reply byte, from its settings.
struct ReadBound {
    // VMIN 0, VTIME above 0, blocking: a read returns with nothing once bound_ms have passed
    // without a byte. That wait is made here, on the monotonic clock, rather than left to the
    // terminal driver's own timer.
    bool timed = false;
    // The line's read bound in ms (VTIME), or unbounded_line_rest_ms on a line without one:
    // how long the rest of a reply may take once its first bytes are in.
    int bound_ms = unbounded_line_rest_ms;
};

ReadBound read_bound(int fd)
{
    const int saved = errno;
    termios t{};
    ReadBound b;
    if (tcgetattr(fd, &t) == 0 && t.c_cc[VTIME] > 0) {
        b.bound_ms = t.c_cc[VTIME] * ms_per_tenth;
        b.timed = t.c_cc[VMIN] == 0 && !(fcntl(fd, F_GETFL) & O_NONBLOCK);
    }
    errno = saved;
    return b;
}

// The first read of a reply: as the line's settings make it wait (ReadBound). 0 when the
// bound passed without a byte, as the terminal driver's own read then returns.
ssize_t read_first(int fd, unsigned char *reply, unsigned reply_len, const ReadBound &bound)
{
    if (bound.timed) {
        pollfd p{fd, POLLIN, 0};
        const int r = line_poll_until(&p, 1, line_clock_ns() + static_cast<long long>(bound.bound_ms) * line_ns_per_ms);
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
    }
    return read(fd, reply, reply_len);
}

// Input still pending on the line belongs to no exchange of ours any more: a reply that came
// after its exchange gave up, or a stray byte. Dropped before every request (on a line that is
// not a terminal there is nothing to drop and nothing happens).
void drop_pending_input(int fd)
{
    const int saved = errno;
    tcflush(fd, TCIFLUSH);
    errno = saved;
}

// Reads until `want` bytes are in or the rest has waited `bound_ms` since the first bytes came
// (one read bound: a driver writes its reply at once, so the rest follows within a few byte
// times). Sets *waited_out when the time ran out rather than the line ending.
unsigned read_rest(int fd, unsigned char *buf, unsigned have, unsigned want, int bound_ms, int *waited_out)
{
    const long long deadline = line_clock_ns() + static_cast<long long>(bound_ms) * line_ns_per_ms;
    while (have < want) {
        pollfd p{fd, POLLIN, 0};
        const int r = line_poll_until(&p, 1, deadline);
        if (r == 0) {
            *waited_out = 1;
            break;
        }
        if (r < 0)
            break;
        if (!(p.revents & POLLIN))
            break;
        const ssize_t n = read(fd, buf + have, want - have);
        if (n <= 0)
            break;
        robot_bytes_note_motor(fd, robot_bytes_from_device, buf + have, n);
        have += static_cast<unsigned>(n);
    }
    return have;
}

int fail_with(int err, const char *label)
{
    errno = err;
    std::perror(label);
    errno = err;
    last_exchange.result = -1;
    last_exchange.err = err;
    return -1;
}

int send_request(int fd, const unsigned char *req, int req_len)
{
    drop_pending_input(fd);
    const ssize_t sent = write(fd, req, static_cast<size_t>(req_len));
    robot_bytes_note_motor(fd, robot_bytes_to_device, req, sent);
    if (sent < 0) {
        const int err = errno;
        std::perror("Send");
        std::fprintf(stderr, "errno : %d\n", err);
        errno = err;
        last_exchange.result = -1;
        last_exchange.err = err;
        return -1;
    }
    last_exchange.sent = 1;
    return 0;
}

int exchange_one(int fd, unsigned char code)
{
    const unsigned char req[1] = {code};
    return motor_request(fd, req, nullptr, 1, 0);
}

} // namespace

extern "C" {

int motor_request(int fd, const unsigned char *req, unsigned char *reply, int req_len, unsigned reply_len)
{
    if (req == nullptr || req_len < 1 || (reply == nullptr && reply_len > 1))
        return refuse_request();
    unsigned char own[1];
    // A reply length of 0 still reads the acknowledge, into the exchange's own byte: a
    // caller's buffer gets no more than the length it gave.
    if (reply == nullptr || reply_len == 0) {
        reply = own;
        reply_len = 1;
    }
    last_exchange = exchange_record(req[0], reply_len);

    const ReadBound bound = read_bound(fd);
    if (send_request(fd, req, req_len) != 0)
        return -1;
    const ssize_t n = read_first(fd, reply, reply_len, bound);
    robot_bytes_note_motor(fd, robot_bytes_from_device, reply, n);
    if (n < 0) {
        const int err = errno;
        std::perror("Recv");
        errno = err;
        last_exchange.result = -1;
        last_exchange.err = err;
        return -1;
    }
    if (n == 0) {
        last_exchange.waited_out = 1;
        return fail_with(EBADRQC, "ReqCode");
    }
    last_exchange.ack = reply[0];
    // The whole reply is read even when its first byte is wrong, so none of it is left
    // behind on the line.
    const unsigned got = read_rest(fd, reply, static_cast<unsigned>(n), reply_len, bound.bound_ms,
                                   &last_exchange.waited_out);
    last_exchange.got = got;
    if (reply[0] != static_cast<unsigned char>(req[0] | motor_ack_bit))
        return fail_with(EBADRQC, "ReqCode");
    if (got < reply_len)
        return fail_with(EBADMSG, "Recv");
    return 0;
}

void motor_last_exchange(motor_exchange *out)
{
    *out = last_exchange;
}

int motor_post_request(int fd, const unsigned char *req, int req_len)
{
    if (req == nullptr || req_len < 1)
        return refuse_request();
    last_exchange = exchange_record(req[0], 0);
    return send_request(fd, req, req_len);
}

void motor_control_bytes(unsigned char req[4], int speed, int byte2, int byte3)
{
    req[0] = motor_req_control;
    req[1] = static_cast<unsigned char>(speed);
    req[2] = static_cast<unsigned char>(byte2);
    req[3] = static_cast<unsigned char>(byte3);
}

int motor_send_clear_packet(int fd)
{
    return exchange_one(fd, motor_req_clear);
}

int motor_send_start_packet(int fd)
{
    return exchange_one(fd, motor_req_start);
}

int motor_send_stop_packet(int fd)
{
    return exchange_one(fd, motor_req_stop);
}

int motor_send_control_packet(int fd, int speed, int byte2, int byte3)
{
    unsigned char req[motor_control_len];
    motor_control_bytes(req, speed, byte2, byte3);
    return motor_request(fd, req, nullptr, motor_control_len, 0);
}

#ifdef ROBOT_STATUS4_BUILD

int motor_recv_status_packet(int fd, unsigned char *first, unsigned char *second, unsigned char *third)
{
    const unsigned char req[1] = {motor_req_status};
    unsigned char reply[status_reply_len] = {};
    const int r = motor_request(fd, req, reply, 1, status_reply_len);
    if (r == 0) {
        *first = reply[1];
        *second = reply[2];
        *third = reply[3];
    }
    return r;
}

#else

int motor_recv_status_packet(int fd, unsigned char *status_byte, unsigned short *status_word,
                             int *pulse_count)
{
    const unsigned char req[1] = {motor_req_status};
    unsigned char reply[status_reply_len] = {};
    const int r = motor_request(fd, req, reply, 1, status_reply_len);
    if (r == 0)
        motor_decode_status(reply, status_byte, status_word, pulse_count);
    return r;
}

#endif

} // extern "C"
