// The simulator's stand-in tools, run as processes: sudo runs its command as the caller,
// uvccapture renders a still of the requested size, beep logs each tone in
// $ROBOT_DEV_DIR/tones.log; each refuses arguments it does not know.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using testing_support::run_program;

const std::string tools = ROBOT_SIM_TOOLS_DIR;

TEST(SudoStandIn, RunsItsArgumentsAndRefusesUnknownOptions)
{
    // The inner shell expands $(id -u), so the printed number is the user the command really ran
    // as; it must equal the test's own uid.
    auto ran = run_program({tools + "/sudo", "-n", "--", "sh", "-c", "echo ran as $(id -u)"}, {});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "ran as " + std::to_string(getuid()) + "\n");

    // Empty output shows that the command after the refused option was not run, and the error text
    // has to name that option.
    auto refused = run_program({tools + "/sudo", "-u", "root", "sh", "-c", "echo ran"}, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("-u"), std::string::npos);

    // 127 is the status a shell gives for a command it cannot find.
    auto missing = run_program({tools + "/sudo", "no-such-command-here"}, {});
    EXPECT_EQ(missing.status, 127);
}

TEST(UvccaptureStandIn, HonoursTheRequestedSizeAndRefusesUnknownOptions)
{
    const testing_support::ScratchDir dir("uvccapture_test");
    const std::string still = (dir / "still.jpg").string();
    // Options given apart from their values are taken too.
    auto r = run_program({tools + "/uvccapture", "-o", still, "-x", "64", "-y48"}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    // A whole JPEG whose frame header (baseline, 8 bits, 3 components) says 48 rows of 64.
    const std::string jpeg = testing_support::read_file(still);
    // Must stop the test here: on a string shorter than two bytes, size() - 2 below would wrap
    // round and substr would throw.
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
    // The explicit length 10 keeps the zero bytes; without it the string would end after \xff\xc0.
    // Rows come before columns: 0x30 is 48, 0x40 is 64.
    EXPECT_NE(jpeg.find(std::string("\xff\xc0\0\x11\x08\0\x30\0\x40\x03", 10)), std::string::npos);

    auto bad = run_program({tools + "/uvccapture", "-q", "80"}, {});
    EXPECT_EQ(bad.status, 1);
}

class BeepStandIn : public ::testing::Test {
protected:
    testing_support::ProgramRun beep(std::vector<std::string> args)
    {
        args.insert(args.begin(), tools + "/beep");
        testing_support::ProgramOptions options;
        options.env = {{"ROBOT_DEV_DIR", dir_.str()}, {"ROBOT_BEEP_MAX_MS", "0"}};
        return run_program(args, options);
    }

    std::string log() const { return testing_support::read_file(dir_ / "tones.log"); }

    // Googletest builds a new fixture for each test, so one test's tones never show in another's
    // log.
    testing_support::ScratchDir dir_{"beep_test"};
};

TEST_F(BeepStandIn, AppendsOneLinePerTone)
{
    auto run = beep({"-f", "440", "-l", "500"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    // The options come in the other order here, yet the log line still has the frequency first,
    // and the first run's line stays.
    run = beep({"-l", "33", "-f", "391"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(log(), "440 500\n391 33\n");
}

TEST_F(BeepStandIn, BadArgumentsGiveStatusTwoAndNoTone)
{
    // In order: nothing, no length, a length without its value, a non-number, a negative, a
    // repeated option, an unknown one, and digits with text after them.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-f", "440"},
        {"-f", "440", "-l"},
        {"-f", "x", "-l", "5"},
        {"-f", "440", "-l", "-5"},
        {"-f", "1", "-f", "2", "-l", "3"},
        {"-g", "1", "-l", "2"},
        {"-f", "440", "-l", "5;rm"},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const auto &a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const auto run = beep(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: beep"), std::string::npos);
    }
    // Read once after the loop, as the cases share one folder: a tone logged by any of them would
    // show here.
    EXPECT_EQ(log(), "");
}

} // namespace
