// Motor driver packets over a real pseudo-terminal (tests/support/driver_pty.hpp): the test
// plays the driver, answering each request once it has come; the module talks on the line
// as a control program would (reads give up after 0.1 s).
#include "drive/drive_packet.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/driver_pty.hpp"

namespace {

using DriverLine = testing_support::DriverPty;
using Bytes = DriverLine::Bytes;

std::string perror_line(const char *label, int err)
{
    return std::string(label) + ": " + std::strerror(err) + "\n";
}

TEST_F(DriverLine, EachRequestSendsItsBytesAndTakesOnlyItsAcknowledge)
{
    struct Case {
        const char *what;
        int (*op)(int);
        Bytes request;
        uint8_t ack;
    } cases[] = {
        {"clear", [](int fd) { return motor_send_clear_packet(fd); }, {0x00}, 0x80},
        {"start", [](int fd) { return motor_send_start_packet(fd); }, {0x04}, 0x84},
        {"stop", [](int fd) { return motor_send_stop_packet(fd); }, {0x08}, 0x88},
        {"control -127",
         [](int fd) { return motor_send_control_packet(fd, -127, 50, 3); },
         {0x01, 0x81, 0x32, 0x03},
         0x81},
        {"control 300 (low 8 bits)",
         [](int fd) { return motor_send_control_packet(fd, 300, 306, -1); },
         {0x01, 0x2C, 0x32, 0xFF},
         0x81},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answer({c.ack}, c.request.size());
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.op(slave_), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(sent(), c.request);

        // Any other first byte is refused: the acknowledge of another request, or the code
        // without its top bit.
        for (uint8_t wrong : {uint8_t(c.ack ^ 0x80), uint8_t(c.ack == 0x80 ? 0x81 : 0x80)}) {
            answer({wrong}, c.request.size());
            testing::internal::CaptureStderr();
            errno = 0;
            EXPECT_EQ(c.op(slave_), -1);
            EXPECT_EQ(errno, EBADRQC);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), perror_line("ReqCode", EBADRQC));
            sent();
        }
    }
}

TEST_F(DriverLine, StatusReplyDeliversItsFieldsLittleEndian)
{
    // count -2 = FE FF FF FF; word 0x1234; status byte 7
    answer({0x82, 0x07, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
    unsigned char status_byte = 0;
    unsigned short status_word = 0;
    int count = 0;
    ASSERT_EQ(motor_recv_status_packet(slave_, &status_byte, &status_word, &count), 0);
    EXPECT_EQ(sent(), Bytes{0x02});
    EXPECT_EQ(status_byte, 7);
    EXPECT_EQ(status_word, 0x1234);
    EXPECT_EQ(count, -2);
}

TEST_F(DriverLine, FailedStatusExchangesLeaveTheOutputsAlone)
{
    struct Case {
        const char *what;
        Bytes reply;
        int err;
        std::string message;
    } cases[] = {
        {"wrong acknowledge", {0x80, 1, 2, 3, 4, 5, 6, 7}, EBADRQC, perror_line("ReqCode", EBADRQC)},
        {"no reply at all", {}, EBADRQC, perror_line("ReqCode", EBADRQC)},
        {"short reply, 4 of 8 bytes", {0x82, 1, 2, 3}, EBADMSG, perror_line("Recv", EBADMSG)},
        {"short reply, acknowledge only", {0x82}, EBADMSG, perror_line("Recv", EBADMSG)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.reply);
        unsigned char status_byte = 9;
        unsigned short status_word = 99;
        int count = 999;
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(motor_recv_status_packet(slave_, &status_byte, &status_word, &count), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status_byte, 9);
        EXPECT_EQ(status_word, 99);
        EXPECT_EQ(count, 999);
        EXPECT_EQ(sent(), Bytes{0x02});
    }
}

TEST_F(DriverLine, RequestWithoutReplyBufferReadsOneByteOrRefuses)
{
    const unsigned char req[1] = {0x04};
    for (unsigned len : {0u, 1u}) {
        SCOPED_TRACE(len);
        answer({0x84, 0x55}); // a second byte stays on the line for the next read
        EXPECT_EQ(motor_request(slave_, req, nullptr, 1, len), 0);
        unsigned char left = 0;
        EXPECT_EQ(read(slave_, &left, 1), 1);
        EXPECT_EQ(left, 0x55);
        sent();
    }
    // A buffer with a length of 0: the acknowledge is checked, the buffer left alone.
    unsigned char buffer[1] = {0xEE};
    answer({0x84});
    EXPECT_EQ(motor_request(slave_, req, buffer, 1, 0), 0);
    EXPECT_EQ(buffer[0], 0xEE);
    sent();

    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(motor_request(slave_, req, nullptr, 1, 2), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(motor_request(slave_, nullptr, nullptr, 1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sent(), Bytes{});
}

// How each exchange went, as motor_last_exchange tells it: the acknowledge, the bytes that
// came, and whether the read bound ran out (a short reply waits one more bound for its rest).
TEST_F(DriverLine, LastExchangeTellsWhatCameAndWhetherTheBoundRanOut)
{
    struct Case {
        const char *what;
        Bytes reply;
        int result, err, ack;
        unsigned got;
        int waited_out;
    } cases[] = {
        {"whole reply", {0x82, 1, 0, 0, 5, 0, 0, 0}, 0, 0, 0x82, 8, 0},
        {"no reply", {}, -1, EBADRQC, -1, 0, 1},
        {"short reply", {0x82, 1, 0}, -1, EBADMSG, 0x82, 3, 1},
        {"wrong acknowledge, whole", {0x02, 1, 0, 0, 5, 0, 0, 0}, -1, EBADRQC, 0x02, 8, 0},
        {"acknowledge of a control request", {0x81}, -1, EBADRQC, 0x81, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.reply);
        unsigned char status_byte;
        unsigned short status_word;
        int count;
        testing::internal::CaptureStderr();
        EXPECT_EQ(motor_recv_status_packet(slave_, &status_byte, &status_word, &count), c.result);
        testing::internal::GetCapturedStderr();
        motor_exchange e{};
        motor_last_exchange(&e);
        EXPECT_EQ(e.code, 0x02);
        EXPECT_EQ(e.sent, 1);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.err, c.err);
        EXPECT_EQ(e.ack, c.ack);
        EXPECT_EQ(e.got, c.got);
        EXPECT_EQ(e.want, 8u);
        EXPECT_EQ(e.waited_out, c.waited_out);
        sent();
    }
}

// Bytes that were on the line before a request went out belong to no exchange: a reply that
// came after its exchange gave up, or a stray byte. They are dropped, never taken as the
// next request's reply, even when they look like its acknowledge.
TEST_F(DriverLine, BytesFromBeforeTheRequestAreNeverTakenAsItsReply)
{
    struct Case {
        const char *what;
        int (*op)(int);
        Bytes stale;
    } cases[] = {
        {"control after a late control acknowledge",
         [](int fd) { return motor_send_control_packet(fd, 20, 50, 3); },
         {0x81}},
        {"clear after a late clear acknowledge",
         [](int fd) { return motor_send_clear_packet(fd); },
         {0x80, 0x80}},
        {"status after a late status reply",
         [](int fd) {
             unsigned char b;
             unsigned short w;
             int c;
             return motor_recv_status_packet(fd, &b, &w, &c);
         },
         {0x82, 1, 0, 0, 9, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reply(c.stale);
        pollfd p{slave_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1); // the stale bytes wait on the line
        // The driver stays silent this time: only the stale bytes could make it succeed.
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(c.op(slave_), -1);
        EXPECT_EQ(errno, EBADRQC);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), perror_line("ReqCode", EBADRQC));
        motor_exchange e{};
        motor_last_exchange(&e);
        EXPECT_EQ(e.ack, -1);
        EXPECT_EQ(e.waited_out, 1);
        sent();
    }

    // A late reply followed by the driver's answer to the new request: the answer is taken.
    reply({0x80});
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    answer({0x84});
    EXPECT_EQ(motor_send_start_packet(slave_), 0);
    EXPECT_EQ(sent(), Bytes{0x04});
}

TEST_F(DriverLine, AReplySplitOverTwoReadsIsReadWhole)
{
    // Half the status reply, a pause well inside the 0.1 s bound, the other half.
    answer({0x82, 0x01, 0x00, 0x00}, 1, {0x10, 0x27, 0x00, 0x00}, std::chrono::milliseconds(40));
    unsigned char status_byte = 0;
    unsigned short status_word = 0;
    int count = 0;
    ASSERT_EQ(motor_recv_status_packet(slave_, &status_byte, &status_word, &count), 0);
    EXPECT_EQ(count, 10000);
    // Nothing of it is left for the next exchange.
    answer({0x80});
    EXPECT_EQ(motor_send_clear_packet(slave_), 0);
    EXPECT_EQ(sent(), (Bytes{0x02, 0x00}));
}

TEST_F(DriverLine, PostedRequestsAreWrittenWithoutAwaitingAReply)
{
    reply({0x81}); // dropped before the request goes out
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    unsigned char control[motor_control_len];
    motor_control_bytes(control, -3, 50, 3);
    EXPECT_EQ(control[1], 0xFD);
    EXPECT_EQ(motor_post_request(slave_, control, motor_control_len), 0);
    const unsigned char stop[1] = {motor_req_stop};
    EXPECT_EQ(motor_post_request(slave_, stop, 1), 0);
    EXPECT_EQ(sent(), (Bytes{0x01, 0xFD, 50, 3, 0x08}));
    unsigned char left = 0;
    EXPECT_EQ(read(slave_, &left, 1), 0); // the stale byte is gone
    errno = 0;
    EXPECT_EQ(motor_post_request(slave_, nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(DriverLineErrors, WriteAndReadFailuresPrintTheirLines)
{
    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    close(closed[0]);
    close(closed[1]);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(motor_send_clear_packet(closed[1]), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              perror_line("Send", EBADF) + "errno : " + std::to_string(EBADF) + "\n");

    // The write end of a pipe takes the request but cannot be read from.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(motor_send_stop_packet(p[1]), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), perror_line("Recv", EBADF));
    unsigned char got = 0xFF;
    EXPECT_EQ(read(p[0], &got, 1), 1);
    EXPECT_EQ(got, 0x08);
    close(p[0]);
    close(p[1]);
}

} // namespace
