#include "drive/drive_packet.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

#ifdef ROBOT_STATUS4_BUILD
constexpr unsigned status_reply_len = motor_status4_len;
#else
constexpr unsigned status_reply_len = motor_status_len;
#endif

// The driver writes each reply at once; on a slow line its bytes may still trickle in after
// the first read returned, so the rest gets this long to come.
constexpr int rest_wait_ms = 20;

unsigned read_rest(int fd, unsigned char *buf, unsigned have, unsigned want)
{
    while (have < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, rest_wait_ms) <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = read(fd, buf + have, want - have);
        if (n <= 0)
            break;
        have += static_cast<unsigned>(n);
    }
    return have;
}

int fail_with(int err, const char *label)
{
    errno = err;
    std::perror(label);
    errno = err;
    return -1;
}

int exchange_one(int fd, unsigned char code)
{
    const unsigned char req[1] = {code};
    return motor_request(fd, req, nullptr, 1, 0);
}

} // namespace

extern "C" {

int motor_request(int fd, const unsigned char *req, unsigned char *reply, int req_len,
                  unsigned reply_len)
{
    if (req == nullptr || req_len < 1) {
        errno = EINVAL;
        return -1;
    }
    unsigned char own[1];
    if (reply == nullptr) {
        if (reply_len > 1) {
            errno = EINVAL;
            return -1;
        }
        reply = own;
        reply_len = 1;
    }
    if (reply_len == 0)
        reply_len = 1;

    if (write(fd, req, static_cast<size_t>(req_len)) < 0) {
        const int err = errno;
        std::perror("Send");
        std::fprintf(stderr, "errno : %d\n", err);
        errno = err;
        return -1;
    }
    const ssize_t n = read(fd, reply, reply_len);
    if (n < 0) {
        const int err = errno;
        std::perror("Recv");
        errno = err;
        return -1;
    }
    if (n == 0 || reply[0] != static_cast<unsigned char>(req[0] | motor_ack_bit))
        return fail_with(EBADRQC, "ReqCode");
    if (read_rest(fd, reply, static_cast<unsigned>(n), reply_len) < reply_len)
        return fail_with(EBADMSG, "Recv");
    return 0;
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
    const unsigned char req[motor_control_len] = {
        motor_req_control, static_cast<unsigned char>(speed), static_cast<unsigned char>(byte2),
        static_cast<unsigned char>(byte3)};
    return motor_request(fd, req, nullptr, motor_control_len, 0);
}

#ifdef ROBOT_STATUS4_BUILD

int motor_recv_status_packet(int fd, unsigned char *first, unsigned char *second,
                             unsigned char *third)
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

void motor_decode_status(const unsigned char reply[8], unsigned char *status_byte,
                         unsigned short *status_word, int *pulse_count)
{
    *status_byte = reply[1];
    *status_word = static_cast<unsigned short>(reply[2] | (reply[3] << 8));
    const unsigned count = static_cast<unsigned>(reply[4]) | (static_cast<unsigned>(reply[5]) << 8) |
                           (static_cast<unsigned>(reply[6]) << 16) |
                           (static_cast<unsigned>(reply[7]) << 24);
    *pulse_count = static_cast<int>(count);
}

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
