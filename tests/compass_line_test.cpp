// The compass line (set-up, heading query, errors) against the simulated compass bridge.
#include "compass/compass_line.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/simulator.hpp"
#include "state/robot_state.h"

namespace {

using namespace std::chrono_literals;

// Checks ini_ds() and ds_get() from both ends of the line: the bytes, flushes and line settings
// the simulated bridge saw, and the returned heading, retang, health values and standard error on
// the program's side. The fixture exports ROBOT_DEV_DIR before the test body, which must call
// ini_ds() before its first ds_get(). retang, ds_read_ok and ds_fail_run outlive a single query,
// so the failure tests plant known values before they judge what a failed query changed.
class CompassLineTest : public ::testing::Test {
protected:
    void SetUp() override { robot_.export_env(); }
    void TearDown() override { unsetenv("ROBOT_DEV_DIR"); }
    sim::CompassBridge &bridge() { return robot_.compass_bridge(); }

    sim::Simulator robot_;
};

TEST_F(CompassLineTest, SetUpAppliesTheLineSettingsAndConfigures)
{
    ini_ds();
    // The bytes reach the bridge on its own time, so wait for them. The comparison below covers
    // everything received, so an extra query sent by the set-up would fail it.
    ASSERT_TRUE(bridge().wait_received(27, 2s));
    const auto got = bridge().received();
    EXPECT_EQ(std::string(got.begin(), got.end()), DS_CONFIG_COMMAND);
    const sim::LineSettings s = bridge().line_settings();
    EXPECT_EQ(s.ospeed, static_cast<speed_t>(B19200));
    // PARENB and CSTOPB are in the mask but not in the expected value: they must be off, giving no
    // parity and one stop bit. Flags outside the mask are not judged.
    EXPECT_EQ(s.cflag & (CSIZE | CREAD | CLOCAL | PARENB | CSTOPB),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(s.iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(s.oflag, 0u);
    EXPECT_EQ(s.lflag, 0u);
    EXPECT_EQ(s.vmin, 6);
    EXPECT_EQ(s.vtime, 0);
}

TEST_F(CompassLineTest, HeadingIsRoundedThenCalibrated)
{
    ini_ds();
    struct Case {
        int tenths, heading;
    } cases[] = {
        {900, 94},                // 90, calibrated 94
        {3594, 359}, {3595, 0},   // 360 becomes 0
        {3600, 0},   {3605, 361}, // beyond the table: left as it is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tenths);
        bridge().set_fixed_tenths(c.tenths);
        // Taken before the query, so that flushes already counted are not credited to it.
        const std::size_t flushes = bridge().flush_count();
        EXPECT_EQ(ds_get(), c.heading);
        EXPECT_EQ(retang, c.heading);
        // At least the query's own flush (a notice of an earlier one may arrive late).
        EXPECT_GE(bridge().flush_count(), flushes + 1);
    }
    const auto got = bridge().received();
    EXPECT_EQ(std::string(got.end() - 10, got.end()), DS_QUERY_COMMAND);
}

TEST_F(CompassLineTest, BadRepliesGiveTheErrorValueAndAMessage)
{
    ini_ds();
    // 3605 is 0e15 in hex. It needs a letter digit, since the upper-case fault would not alter a
    // reading such as 900 (0384).
    bridge().set_fixed_tenths(3605);
    ds_fail_run = 0;
    struct Case {
        const char *what;
        std::function<void()> fault;
        std::string message;
    } cases[] = {
        {"upper-case digit", [&] { bridge().set_upper_case(true); }, "number encord error\n"},
        {"non-hex digit", [&] { bridge().set_non_hex(true); }, "number encord error\n"},
        {"silent bridge", [&] { bridge().set_silent(true); }, "compass /dev/ttyS1: 0 of 6 reply bytes\n"},
        {"first byte only", [&] { bridge().set_reply_limit(1); }, "compass /dev/ttyS1: 1 of 6 reply bytes\n"},
        {"short reply", [&] { bridge().set_reply_limit(5); }, "compass /dev/ttyS1: 5 of 6 reply bytes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.fault();
        retang = 123;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ds_get(), 9999);
        // The second failure shows that each failed query writes its own message and adds one to
        // the run.
        EXPECT_EQ(ds_get(), 9999);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message + c.message);
        EXPECT_EQ(retang, 123);
        // The health values say so: the last query failed, two in a row.
        EXPECT_EQ(ds_read_ok, 0);
        EXPECT_EQ(ds_fail_run, 2);
        // Back to a good bridge: the next reading is whole again, and healthy.
        bridge().set_upper_case(false);
        bridge().set_non_hex(false);
        bridge().set_silent(false);
        bridge().set_reply_limit(-1);
        // The right value also shows that no byte of a short reply is left in front of this one to
        // shift its digits.
        EXPECT_EQ(ds_get(), 361);
        EXPECT_EQ(ds_read_ok, 1);
        EXPECT_EQ(ds_fail_run, 0);
    }
}

TEST_F(CompassLineTest, UnopenedLineGivesTheErrorValue)
{
    bridge().set_missing(true);
    testing::internal::CaptureStderr();
    ini_ds();
    retang = 5;
    // Starts as healthy, so that the 0 expected below can only come from the failed query.
    ds_read_ok = 1;
    ds_fail_run = 0;
    EXPECT_EQ(ds_get(), 9999);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "couldn't open fd5 \ncompass /dev/ttyS1: 0 of 6 reply bytes\n");
    EXPECT_EQ(retang, 5);
    EXPECT_EQ(ds_read_ok, 0);
    EXPECT_EQ(ds_fail_run, 1);
    bridge().set_missing(false);
}

TEST_F(CompassLineTest, ReplyDoesNotRaiseASignalThatEndsTheProgram)
{
    // SIGIO at its default action (ending the process), as in a program that handles none.
    bridge().set_fixed_tenths(900);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The set-up and query run in a child, so a fatal signal ends only that process and shows in
    // its wait status.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGIO, SIG_DFL);
        ini_ds();
        usleep(20000); // any answer to the configuration, then the reply itself
        int heading = ds_get();
        usleep(20000);
        [[maybe_unused]] ssize_t w = write(p[1], &heading, sizeof heading);
        _exit(0);
    }
    // With the parent's write end closed, read() returns 0 if the child dies before writing,
    // instead of blocking for good.
    close(p[1]);
    int heading = -1;
    EXPECT_EQ(read(p[0], &heading, sizeof heading), static_cast<ssize_t>(sizeof heading));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(heading, 94);
}

} // namespace
