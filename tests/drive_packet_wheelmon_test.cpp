// The 4-byte status build that the wheel board programs carry.
#define ROBOT_STATUS4_BUILD 1
#include "drive/drive_packet.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "tests/support/driver_pty.hpp"

namespace {

using Status4Build = testing_support::DriverPty;
using Bytes = Status4Build::Bytes;

TEST_F(Status4Build, DeliversThreeSingleBytesAndFailsShortOrWrongReplies)
{
    // After the request code, the three bytes go to the outputs in the order they came.
    answer({0x82, 0x11, 0x22, 0x33});
    unsigned char a = 0, b = 0, c = 0;
    EXPECT_EQ(motor_recv_status_packet(slave_, &a, &b, &c), 0);
    EXPECT_EQ(a, 0x11);
    EXPECT_EQ(b, 0x22);
    EXPECT_EQ(c, 0x33);

    // The length is right, but the code is that of a clear request's acknowledge.
    answer({0x80, 1, 2, 3});
    testing::internal::CaptureStderr();
    EXPECT_EQ(motor_recv_status_packet(slave_, &a, &b, &c), -1);
    EXPECT_EQ(errno, EBADRQC);
    testing::internal::GetCapturedStderr();

    // Right code, but only three of the four bytes.
    answer({0x82, 7, 7});
    testing::internal::CaptureStderr();
    EXPECT_EQ(motor_recv_status_packet(slave_, &a, &b, &c), -1);
    EXPECT_EQ(errno, EBADMSG);
    testing::internal::GetCapturedStderr();
    // Still the value of the first exchange, neither 1 nor 7: a failed exchange leaves the outputs
    // alone.
    EXPECT_EQ(a, 0x11);

    // One status request per exchange, nothing else.
    EXPECT_EQ(sent(), (Bytes{0x02, 0x02, 0x02}));
}

} // namespace
