// The motor driver line set-up on a real pseudo-terminal (the slave side stands for the
// line), and its refusals.
#include "drive/motor_line.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

class MotorLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        close(master_);
        close(slave_);
    }

    termios settings() const
    {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    int master_ = -1;
    int slave_ = -1;
};

TEST_F(MotorLine, SetUpIsRawWithABoundedReadAndKeepsTheSpeed)
{
    termios before = settings();
    cfsetspeed(&before, B38400);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);

    ASSERT_EQ(motor_line_setup(slave_, 7), 0);
    const termios t = settings();
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 7);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IGNCR | INLCR | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
}

TEST_F(MotorLine, BytesPassUnchangedAndStaleInputIsDropped)
{
    ASSERT_EQ(motor_line_setup(slave_, 1), 0);
    const unsigned char stale[2] = {0x80, 0x80}; // would pass for a clear's acknowledge
    ASSERT_EQ(write(master_, stale, 2), 2);
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1); // the stale bytes are on the line
    ASSERT_EQ(motor_line_setup(slave_, 1), 0);

    unsigned char got[4] = {};
    EXPECT_EQ(read(slave_, got, sizeof got), 0); // nothing pending: the bounded read gives up

    const unsigned char reply[4] = {0x82, '\r', 0x11, 0x03}; // CR and ^C arrive as bytes
    ASSERT_EQ(write(master_, reply, 4), 4);
    ASSERT_EQ(read(slave_, got, sizeof got), 4);
    EXPECT_EQ(0, std::memcmp(got, reply, 4));
}

TEST(MotorLineOpen, OpensSetsUpOrRefuses)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);

    const int fd = motor_line_open(name, 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_cc[VTIME], 5);
    close(fd);

    struct Case {
        const char *what;
        const char *path;
        int tenths;
        int err;
    } refused[] = {
        {"missing device", "/nonexistent/motor_l", 5, ENOENT},
        {"read bound below 0", name, -1, EINVAL},
        {"read bound beyond a byte", name, 256, EINVAL},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(motor_line_open(c.path, c.tenths), -1);
        EXPECT_EQ(errno, c.err);
    }

    close(master);
    close(slave);

    // A device that is not a terminal: the set-up refuses it, the open hands it over as it is.
    const int null_fd = motor_line_open("/dev/null", 5);
    ASSERT_GE(null_fd, 0);
    errno = 0;
    EXPECT_EQ(motor_line_setup(null_fd, 5), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(null_fd);
}

// Only a terminal can be a motor driver line: a character device that is no terminal, a
// file or a pipe is refused before anything is written to it.
TEST(MotorLineCheck, OnlyATerminalPasses)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(motor_line_check(slave), 0);

    char file_name[] = "/tmp/motor_line_test.XXXXXX";
    const int file = mkstemp(file_name);
    ASSERT_GE(file, 0);
    unlink(file_name);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int null_fd = open("/dev/null", O_RDWR);
    ASSERT_GE(null_fd, 0);
    const struct {
        const char *what;
        int fd;
    } refused[] = {{"regular file", file}, {"pipe", pipe_ends[1]}, {"character device", null_fd}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(motor_line_check(c.fd), -1);
        EXPECT_EQ(errno, ENOTTY);
    }
    for (const int fd : {master, slave, file, pipe_ends[0], pipe_ends[1], null_fd})
        close(fd);
}

} // namespace
