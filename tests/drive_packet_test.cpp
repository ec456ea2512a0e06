// Motor driver packets over a real pseudo-terminal (tests/support/driver_pty.hpp): the test
// plays the driver, the module talks on the line as a control program would.
#include "drive/drive_packet.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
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
        {"control -127", [](int fd) { return motor_send_control_packet(fd, -127, 50, 3); },
         {0x01, 0x81, 0x32, 0x03}, 0x81},
        {"control 300 (low 8 bits)", [](int fd) { return motor_send_control_packet(fd, 300, 306, -1); },
         {0x01, 0x2C, 0x32, 0xFF}, 0x81},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reply({c.ack});
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.op(slave_), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(sent(), c.request);

        // Any other first byte is refused: the acknowledge of another request, or the code
        // without its top bit.
        for (uint8_t wrong : {uint8_t(c.ack ^ 0x80), uint8_t(c.ack == 0x80 ? 0x81 : 0x80)}) {
            reply({wrong});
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
    reply({0x82, 0x07, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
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
        if (!c.reply.empty())
            reply(c.reply);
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
        reply({0x84, 0x55}); // a second byte stays on the line for the next read
        EXPECT_EQ(motor_request(slave_, req, nullptr, 1, len), 0);
        unsigned char left = 0;
        EXPECT_EQ(read(slave_, &left, 1), 1);
        EXPECT_EQ(left, 0x55);
        sent();
    }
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
