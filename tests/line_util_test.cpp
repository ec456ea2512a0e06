// Serial line helpers over a real pseudo-terminal: the test holds the device's side (master),
// the helpers work on the line's side (slave), as they would on a serial port.
#include "line/line_util.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <unistd.h>

#include "line/device_path.h"
#include "state/robot_state.h"
#include "wheel/wheel_port.h"
#include "tests/support/sim_robot.hpp"

namespace {

// The two byte reads, each with its time-out flag.
struct ByteReader {
    const char *what;
    int (*read)(int);
    int *flag;
};
const ByteReader byte_readers[] = {{"ultrasonic read", get_serial_char, &uss_read_err},
                                   {"wheel board read", get_serial_char_motor, &motor_read_err}};

class LineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(openpty(&device_, &line_, nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        // A test that closes the line itself sets line_ to -1, so that the same descriptor is not
        // closed twice.
        if (line_ >= 0)
            close(line_);
        close(device_);
    }
    void device_sends(std::string bytes)
    {
        // The length comes from the string, so zero bytes are sent too. A failed assertion here
        // leaves only this helper, and the test goes on.
        ASSERT_EQ(write(device_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        usleep(20000); // let the line discipline take them in
    }
    std::string device_reads()
    {
        usleep(20000);
        // Without O_NONBLOCK a read with nothing queued would block; with it the read fails and
        // the result is an empty string. The flag stays set on device_ for the rest of the test.
        fcntl(device_, F_SETFL, O_NONBLOCK);
        char buf[64];
        ssize_t n = read(device_, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    int device_ = -1;
    int line_ = -1;
    // Filled by set_serial_port with the settings it found, and handed back to close_serial_port
    // to restore them.
    termios saved_{};
};

TEST_F(LineTest, AppliesRawSettingsAndRestoresThemOnClose)
{
    termios before{};
    tcgetattr(line_, &before);
    EXPECT_EQ(set_serial_port(line_, &saved_), 0);
    termios raw{};
    tcgetattr(line_, &raw);
    EXPECT_EQ(raw.c_iflag, 0u);
    EXPECT_EQ(raw.c_oflag, 0u);
    // The whole field is compared, so parity or a second stop bit left on would fail as well.
    EXPECT_EQ(raw.c_cflag, static_cast<tcflag_t>(B9600 | CS8 | CREAD | CLOCAL));
    EXPECT_EQ(raw.c_lflag, 0u);
    // With VMIN 1 and VTIME 0 a plain read waits without limit for its first byte, so the readers'
    // time-outs cannot come from these settings.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B9600));

    // close_serial_port gives back the earlier settings before it closes: read them through
    // a second handle that stays open.
    int other = open(ttyname(line_), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(close_serial_port(line_, &saved_), 0);
    line_ = -1;
    termios after{};
    tcgetattr(other, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(other);
}

TEST_F(LineTest, ReadsBytesAndReportsTimeOutsThroughTheFlags)
{
    set_serial_port(line_, &saved_);
    for (const ByteReader &c : byte_readers) {
        SCOPED_TRACE(c.what);
        // The explicit length keeps the zero byte, where the literal alone would end before it.
        // 0xA5 must come back as 165, not as a negative char.
        device_sends(std::string("\xA5\x00", 2));
        EXPECT_EQ(c.read(line_), 0xA5);
        EXPECT_EQ(*c.flag, 0);
        // A real byte 0 and a time-out both return 0, so only the flag tells them apart.
        EXPECT_EQ(c.read(line_), 0); // a real byte 0
        EXPECT_EQ(*c.flag, 0);
        EXPECT_EQ(c.read(line_), 0); // nothing came: time-out
        EXPECT_EQ(*c.flag, 1);
        device_sends("z"); // and the line recovers
        EXPECT_EQ(c.read(line_), 'z');
        EXPECT_EQ(*c.flag, 0);
    }
}

TEST_F(LineTest, EveryByteValueReachesTheReaderAsItCame)
{
    // Binary replies: carriage return, line feed, the flow-control and signal characters are
    // data like any other byte.
    set_serial_port(line_, &saved_);
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    for (const ByteReader &c : byte_readers) {
        SCOPED_TRACE(c.what);
        device_sends(all);
        std::string got;
        // Stopping at the first time-out means a lost byte costs one wait, not one for each byte
        // still expected. The 0 from that time-out is still appended, and the flag check below
        // shows it.
        for (std::size_t i = 0; i < all.size() && *c.flag != 1; ++i)
            got.push_back(static_cast<char>(c.read(line_)));
        EXPECT_EQ(got, all);
        EXPECT_EQ(*c.flag, 0);
    }
}

TEST_F(LineTest, InputThatArrivedBeforeSetUpIsDiscarded)
{
    termios raw{};
    // In line-by-line mode, "old" without a line end would not be ready to read. Raw mode makes it
    // pending input, so the set-up really has something to discard.
    cfmakeraw(&raw);
    tcsetattr(line_, TCSANOW, &raw);
    device_sends("old");
    set_serial_port(line_, &saved_);
    // Had the earlier input survived, this would return 'o' with the flag at 0.
    EXPECT_EQ(get_serial_char(line_), 0);
    EXPECT_EQ(uss_read_err, 1);
}

TEST_F(LineTest, WritesStringsAndCharacters)
{
    set_serial_port(line_, &saved_);
    EXPECT_EQ(put_serial_string(line_, ""), 0);
    EXPECT_EQ(device_reads(), "");
    EXPECT_EQ(put_serial_string(line_, "\x03"), 0);
    EXPECT_EQ(put_serial_char(line_, '\xFE'), 0);
    // One read collects both writes, in order and unchanged.
    EXPECT_EQ(device_reads(), "\x03\xFE");
    EXPECT_EQ(put_serial_char(-1, 'x'), -1);
    EXPECT_EQ(put_serial_string(-1, "x"), -1);
}

TEST(LineNotATerminal, SetUpIsHarmlessAndEndOfFileCountsAsTimeOut)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    termios saved{};
    // A pipe has no terminal settings to read or change, yet the set-up still reports 0.
    EXPECT_EQ(set_serial_port(p[0], &saved), 0);
    // A line that reports ready but delivers nothing (its other end is gone) is a time-out,
    // not a byte 0.
    close(p[1]);
    // Cleared first, so that the 1 checked below must come from this read.
    motor_read_err = 0;
    EXPECT_EQ(get_serial_char_motor(p[0]), 0);
    EXPECT_EQ(motor_read_err, 1);
    EXPECT_EQ(get_serial_char(p[0]), 0);
    EXPECT_EQ(uss_read_err, 1);
    close(p[0]);
}

TEST(LineOnSimulatedDevice, SimulatorSeesTheSettingsTheProgramApplied)
{
    testing_support::SimulatedRobot robot;
    char buf[512];
    int fd = open(robot_device_path("/dev/velkS0", buf, sizeof buf), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios saved{};
    set_serial_port(fd, &saved);
    const sim::LineSettings s = robot.wheel_board().line_settings();
    EXPECT_EQ(s.ospeed, static_cast<speed_t>(B9600));
    EXPECT_EQ(s.iflag, 0u);
    // The mask leaves out the other control bits; the speed is checked through ospeed above.
    EXPECT_EQ(s.cflag & (CSIZE | CREAD | CLOCAL), static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(s.vmin, 1);
    close_serial_port(fd, &saved);
}

TEST(LineOnSimulatedDevice, EncoderCountWithAByte13ReadsRight)
{
    sim::Simulator robot;
    robot.export_env();
    // 13 is a carriage return, which a line translating it to a line feed would deliver as 10. The
    // counts put it in the lowest byte alone, in all four, and in front of FF bytes.
    struct Case {
        sim::Side side;
        char letter;
        int count;
    } cases[] = {
        {sim::Side::right, 'r', 13},        // 0D 00 00 00
        {sim::Side::left, 'l', 0x0D0D0D0D}, // every byte 13
        {sim::Side::right, 'r', -243},      // 0D FF FF FF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // turn_by_hand takes a difference, and the wheels keep their counts between cases. The
        // right wheel stands at 13 after the first case, so the third turns it by -256 to reach
        // -243.
        robot.model().turn_by_hand(c.side, c.count - robot.model().pulses(c.side));
        // Reset so that the check below covers this query alone; a right count by itself would not
        // show an attempt that failed on the way.
        motor_err_cnt = 0;
        EXPECT_EQ(lolita(c.letter), c.count);
        EXPECT_EQ(motor_err_cnt, 0) << "an attempt failed";
    }
    // The environment outlives the test, so the variable is removed before another test resolves a
    // device path.
    unsetenv("ROBOT_DEV_DIR");
}

TEST(DevicePath, ResolvesIntoTheDeviceDirectory)
{
    // The size matters to the last case: its directory alone is 38 characters, more than 32 bytes
    // hold, and the result must be empty, not a path cut short.
    char buf[32];
    // An empty variable counts as unset, and a path outside /dev/ stays as it is even when the
    // variable is set.
    struct Case {
        const char *dir; // nullptr: variable unset
        const char *path;
        const char *want;
    } cases[] = {
        {nullptr, "/dev/ttyS0", "/dev/ttyS0"},
        {"", "/dev/ttyS0", "/dev/ttyS0"},
        {"/tmp/robot", "/dev/ttyS0", "/tmp/robot/ttyS0"},
        {"/tmp/robot", "../bgm/pid.txt", "../bgm/pid.txt"},
        {"/a/directory/name/that/is/far/too/long", "/dev/velkS0", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // Both branches are needed because a value set for one case would otherwise carry over to
        // the next.
        if (c.dir)
            setenv("ROBOT_DEV_DIR", c.dir, 1);
        else
            unsetenv("ROBOT_DEV_DIR");
        EXPECT_STREQ(robot_device_path(c.path, buf, sizeof buf), c.want);
    }
    unsetenv("ROBOT_DEV_DIR");
}

} // namespace
