// The 4-byte status build that the wheel board programs carry.
#define ROBOT_STATUS4_BUILD 1
#include "drive/drive_packet.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/driver_line.hpp"

namespace {

TEST(Status4Build, DeliversThreeSingleBytesAndFailsShortOrWrongReplies)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    testing_support::set_read_bound(slave, 1);

    const unsigned char good[4] = {0x82, 0x11, 0x22, 0x33};
    ASSERT_EQ(write(master, good, 4), 4);
    unsigned char a = 0, b = 0, c = 0;
    EXPECT_EQ(motor_recv_status_packet(slave, &a, &b, &c), 0);
    EXPECT_EQ(a, 0x11);
    EXPECT_EQ(b, 0x22);
    EXPECT_EQ(c, 0x33);

    const unsigned char wrong[4] = {0x80, 1, 2, 3};
    ASSERT_EQ(write(master, wrong, 4), 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(motor_recv_status_packet(slave, &a, &b, &c), -1);
    EXPECT_EQ(errno, EBADRQC);
    testing::internal::GetCapturedStderr();

    const unsigned char shorter[3] = {0x82, 7, 7};
    ASSERT_EQ(write(master, shorter, 3), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(motor_recv_status_packet(slave, &a, &b, &c), -1);
    EXPECT_EQ(errno, EBADMSG);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, 0x11);

    unsigned char req[8];
    EXPECT_EQ(read(master, req, sizeof req), 3);
    EXPECT_EQ(req[0], 0x02);
    close(master);
    close(slave);
}

} // namespace
