// Motor driver exchanges against a driver that answers with the fuzzer's bytes. The first
// four bytes pick the request and its arguments (a control request's, or a motor_request
// made directly with any request and reply lengths and a reply buffer with a guard after the
// length given, so that a byte written past it is caught); the rest is what
// the driver has sent when the module reads, after which the driver's side is shut. The
// exchange runs over a socket pair, so a reply that stops short ends the read at once.
//
// Whatever the reply: the request goes out as the table of drive_packet.h gives it; the
// exchange succeeds exactly when the reply starts with the acknowledge and holds the whole
// reply length, then with the status fields of the reply's bytes; otherwise it fails with
// EBADRQC (no acknowledge) or EBADMSG (short), leaving the outputs as they were. Arguments
// that motor_request refuses (no request byte; no reply buffer for more than one byte) give
// EINVAL with nothing sent.
// Built twice: with the 8-byte status reply, and with the 4-byte one (ROBOT_STATUS4_BUILD).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "drive/drive_packet.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

#ifdef ROBOT_STATUS4_BUILD
constexpr size_t status_len = motor_status4_len;
#else
constexpr size_t status_len = motor_status_len;
#endif

// The module's "Send" / "Recv" / "ReqCode" lines are expected here; they go to /dev/null
// for the length of one exchange. A sanitizer's report still goes to the real stderr.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2))
    {
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved_)));
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr()
    {
        dup2(saved_, 2);
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(2)));
        close(saved_);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int saved_;
};

struct Outcome {
    int result;
    int err;
};

enum Op { op_status, op_clear, op_start, op_stop, op_control, op_request, op_count };

constexpr size_t guard_len = 8;
constexpr unsigned char guard_byte = 0xEE;

// A direct motor_request: its request length and reply buffer, from the first byte.
struct Direct {
    int req_len;                       // 0 .. 3 bytes of the request bytes
    std::vector<unsigned char> buffer; // reply_len bytes and a guard after them
    bool has_buffer;
    unsigned reply_len;
};

Direct direct_request(const uint8_t *data)
{
    const int pick = data[0] / op_count; // 0 .. 42
    Direct d{pick % 4, {}, true, 0};
    const int reply_pick = pick / 4; // 0 .. 10
    if (reply_pick <= 8) {
        d.reply_len = static_cast<unsigned>(reply_pick);
        d.buffer.assign(d.reply_len + guard_len, guard_byte);
    } else {
        d.has_buffer = false;
        d.reply_len = reply_pick == 9 ? 0 : data[1];
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const Op op = static_cast<Op>(data[0] % op_count);
    const int speed = static_cast<int8_t>(data[1]) * (data[0] >> 4); // beyond a byte too
    const int byte2 = data[2];
    const int byte3 = static_cast<int8_t>(data[3]);
    const uint8_t *reply = data + 4;
    const size_t reply_size = size - 4;

    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
    const int fd = sv[0], driver = sv[1];
    if (reply_size > 0)
        FUZZ_CHECK(write(driver, reply, reply_size) == static_cast<ssize_t>(reply_size));
    shutdown(driver, SHUT_WR);

    std::vector<uint8_t> request;
    size_t want = 1;
    Direct direct = direct_request(data);
    bool refused = false; // the arguments are refused before anything is sent
#ifdef ROBOT_STATUS4_BUILD
    unsigned char first = 0xA1, second = 0xA2, third = 0xA3;
#else
    unsigned char status_byte = 0xA1;
    unsigned short status_word = 0xA2A2;
    int pulse_count = 0x5A5A5A5A;
#endif
    Outcome out{};
    {
        QuietStderr quiet;
        errno = 0;
        switch (op) {
        case op_status:
            request = {motor_req_status};
            want = status_len;
#ifdef ROBOT_STATUS4_BUILD
            out.result = motor_recv_status_packet(fd, &first, &second, &third);
#else
            out.result = motor_recv_status_packet(fd, &status_byte, &status_word, &pulse_count);
#endif
            break;
        case op_clear:
            request = {motor_req_clear};
            out.result = motor_send_clear_packet(fd);
            break;
        case op_start:
            request = {motor_req_start};
            out.result = motor_send_start_packet(fd);
            break;
        case op_stop:
            request = {motor_req_stop};
            out.result = motor_send_stop_packet(fd);
            break;
        case op_request: {
            request.assign(data + 1, data + 1 + direct.req_len);
            want = direct.has_buffer && direct.reply_len > 1 ? direct.reply_len : 1;
            refused = direct.req_len < 1 || (!direct.has_buffer && direct.reply_len > 1);
            out.result = motor_request(fd, data + 1, direct.has_buffer ? direct.buffer.data() : nullptr,
                                       direct.req_len, direct.reply_len);
            break;
        }
        case op_control:
        case op_count:
            request = {motor_req_control, static_cast<uint8_t>(speed), static_cast<uint8_t>(byte2),
                       static_cast<uint8_t>(byte3)};
            out.result = motor_send_control_packet(fd, speed, byte2, byte3);
            break;
        }
        out.err = errno;
    }

    uint8_t sent[16];
    const ssize_t n = recv(driver, sent, sizeof sent, MSG_DONTWAIT);
    close(fd);
    close(driver);
    if (refused) {
        FUZZ_CHECK(n < 0 && out.result == -1 && out.err == EINVAL);
        return 0;
    }
    FUZZ_CHECK(n == static_cast<ssize_t>(request.size()));
    FUZZ_CHECK(std::memcmp(sent, request.data(), request.size()) == 0);

    const bool acknowledged = reply_size > 0 && reply[0] == (request[0] | motor_ack_bit);
    if (!acknowledged) {
        FUZZ_CHECK(out.result == -1 && out.err == EBADRQC);
    } else if (reply_size < want) {
        FUZZ_CHECK(out.result == -1 && out.err == EBADMSG);
    } else {
        FUZZ_CHECK(out.result == 0);
    }

    if (op == op_request && direct.has_buffer) {
        // Up to reply_len bytes are read into the buffer, never more.
        for (size_t i = direct.reply_len; i < direct.buffer.size(); ++i)
            FUZZ_CHECK(direct.buffer[i] == guard_byte);
        if (out.result == 0)
            FUZZ_CHECK(std::memcmp(direct.buffer.data(), reply, direct.reply_len) == 0);
    }
    if (op != op_status)
        return 0;
#ifdef ROBOT_STATUS4_BUILD
    if (out.result == 0)
        FUZZ_CHECK(first == reply[1] && second == reply[2] && third == reply[3]);
    else
        FUZZ_CHECK(first == 0xA1 && second == 0xA2 && third == 0xA3);
#else
    if (out.result == 0) {
        FUZZ_CHECK(status_byte == reply[1]);
        FUZZ_CHECK(status_word == (reply[2] | reply[3] << 8));
        const uint32_t count = static_cast<uint32_t>(reply[4]) | static_cast<uint32_t>(reply[5]) << 8 |
            static_cast<uint32_t>(reply[6]) << 16 | static_cast<uint32_t>(reply[7]) << 24;
        FUZZ_CHECK(static_cast<uint32_t>(pulse_count) == count);
    } else {
        FUZZ_CHECK(status_byte == 0xA1 && status_word == 0xA2A2 && pulse_count == 0x5A5A5A5A);
    }
#endif
    return 0;
}
