// compass_probe end to end against the simulated compass bridge.
#include <gtest/gtest.h>
#include <string>

#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"

namespace {

using testing_support::ProgramOptions;
using testing_support::run_program;

// Runs compass_probe as a separate process and checks its exit status, both output streams and
// what the bridge received. The program finds the simulated line through ROBOT_DEV_DIR in its own
// environment. Bridge faults and reply bytes have to be set before run_probe(), which returns the
// finished run.
class CompassProbeTest : public ::testing::Test {
protected:
    testing_support::ProgramRun run_probe()
    {
        ProgramOptions options;
        options.env["ROBOT_DEV_DIR"] = robot_.dir();
        options.timeout = std::chrono::seconds(10);
        return run_program({std::string(ROBOT_BIN_DIR) + "/compass_probe"}, options);
    }
    sim::CompassBridge &bridge() { return robot_.compass_bridge(); }

    sim::Simulator robot_;
};

TEST_F(CompassProbeTest, ConfiguresQueriesOnceAndPrintsTheFirstByteSigned)
{
    // The byte is printed as a signed char: 0xE9 is 233, and 233 - 256 = -23.
    struct Case {
        int lead;
        const char *out;
    } cases[] = {{0x20, "ds=32\n"}, {0xE9, "ds=-23\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        // Drops the bytes of the previous run, as the comparison below expects one configuration
        // and one query in all.
        bridge().clear_received();
        bridge().set_lead_byte(static_cast<uint8_t>(c.lead));
        const auto run = run_probe();
        EXPECT_TRUE(run.exited) << "signal " << run.signal;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        const auto got = bridge().received();
        EXPECT_EQ(std::string(got.begin(), got.end()), "* DM FB t0x01 @21 w47_74_51_41 \r\nr@21 r2p\r\n");
    }
    const sim::LineSettings s = bridge().line_settings();
    // Unlike the line set up by ini_ds(), this one also has IGNCR, which discards carriage returns
    // on input.
    EXPECT_EQ(s.iflag, static_cast<tcflag_t>(IGNPAR | IGNCR));
    EXPECT_EQ(s.ospeed, static_cast<speed_t>(B19200));
    EXPECT_EQ(s.vmin, 6);
}

TEST_F(CompassProbeTest, MissingOrShortReplyEndsWithAMessage)
{
    struct Case {
        const char *what;
        bool silent;
        int reply_limit;
        std::string err;
    } cases[] = {
        {"silent bridge", true, -1, "compass /dev/ttyS1: 0 of 6 reply bytes\n"},
        {"first byte only", false, 1, "compass /dev/ttyS1: 1 of 6 reply bytes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings are written for each case, so the silence of the first does not carry
        // over; -1 means no limit.
        bridge().set_silent(c.silent);
        bridge().set_reply_limit(c.reply_limit);
        const auto run = run_probe();
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        // The error value still goes to standard output, so only the status and the message tell
        // of the failure.
        EXPECT_EQ(run.out, "ds=9999\n");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(CompassProbeTest, UnopenableLineSaysSoWithoutALineEnd)
{
    bridge().set_missing(true);
    const auto run = run_probe();
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    // The exact match also rules out a message about missing reply bytes after the failed open.
    EXPECT_EQ(run.err, "fd5(/dev/ttyS1) open error");
    EXPECT_EQ(run.out, "ds=9999\n");
}

} // namespace
