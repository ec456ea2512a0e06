// code_probe end to end against the simulated sensor board (DIR/irs_code).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.hpp"
#include "tests/support/mute_board.hpp"
#include "tests/support/program_runner.hpp"

using testing_support::lines_of;
using testing_support::run_program;

namespace {

using testing_support::MuteBoard;

class CodeProbeTest : public ::testing::Test {
protected:
    testing_support::ProgramRun probe(int lines)
    {
        testing_support::ProgramOptions options;
        options.env = {{"ROBOT_DEV_DIR", robot_.dir()}};
        options.stop_after_lines = lines;
        options.timeout = std::chrono::seconds(5);
        return run_program({std::string(ROBOT_BIN_DIR) + "/code_probe"}, options);
    }

    sim::Simulator robot_;
};

} // namespace

TEST_F(CodeProbeTest, MissingDeviceEndsWithTheMessageAndNothingPrinted)
{
    robot_.sensor_codes().set_missing(true);
    const auto run = probe(0);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error opening /dev/irs_code\n");
}

TEST_F(CodeProbeTest, PrintsTheBoardsCodesWithSelectorTwo)
{
    robot_.sensor_codes().set_codes("AB");
    const auto run = probe(3);
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"irs_select=2 irs_get_code=A", "irs_select=2 irs_get_code=B",
                                        "irs_select=2 irs_get_code=A"}));
    // Every pass writes the selector 1 as four bytes, least significant first.
    const std::vector<uint8_t> got = robot_.sensor_codes().received();
    ASSERT_GE(got.size(), 12u);
    ASSERT_EQ(got.size() % 4, 0u);
    for (std::size_t i = 0; i < got.size(); i += 4)
        EXPECT_EQ(
            std::vector<uint8_t>(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(i) + 4),
            (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(CodeProbeTest, SilentBoardShowsTheInitialCode)
{
    robot_.sensor_codes().set_silent(true);
    const auto run = probe(2);
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"irs_select=2 irs_get_code=0", "irs_select=2 irs_get_code=0"}));
}

// A board that stops answering: the lines go on with the earlier code, and standard error
// says so once for the whole silence (and once when the board answers again), not per pass.
TEST_F(CodeProbeTest, SilenceIsReportedOncePerOutage)
{
    const std::string silent_note = "code_probe: no code from /dev/irs_code; the lines repeat the earlier "
                                    "code until it answers again\n";
    const std::string back_note = "code_probe: /dev/irs_code answers again\n";

    robot_.sensor_codes().set_silent(true);
    auto run = probe(4);
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>(4, "irs_select=2 irs_get_code=0"));
    EXPECT_EQ(run.err, silent_note);

    // Silent from the board's third selector until its sixth, counted as they arrive: one
    // outage of a few passes between answering ones.
    robot_.sensor_codes().set_silent(false);
    robot_.sensor_codes().set_codes("AB");
    const std::size_t before = robot_.sensor_codes().selectors().size();
    std::atomic<bool> done{false};
    std::thread knob([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool silenced = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            const std::size_t passes = robot_.sensor_codes().selectors().size() - before;
            if (!silenced && passes >= 2) {
                robot_.sensor_codes().set_silent(true);
                silenced = true;
            } else if (silenced && passes >= 5) {
                robot_.sensor_codes().set_silent(false);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    run = probe(9);
    done = true;
    knob.join();
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 9u) << run.out;
    for (const std::string &line : lines)
        EXPECT_TRUE(line == "irs_select=2 irs_get_code=A" || line == "irs_select=2 irs_get_code=B") << line;
    // Passes 3 and 4 at least got nothing and repeat the code before them.
    EXPECT_EQ(lines[2], lines[1]);
    EXPECT_EQ(lines[3], lines[1]);
    EXPECT_EQ(run.err, silent_note + back_note);
}

TEST(CodeProbeMuteBoard, ReadsWaitABoundedTimeAndKeepTheCode)
{
    MuteBoard board("irs_code");
    ASSERT_TRUE(board.ok);
    testing_support::ProgramOptions options;
    options.env = {{"ROBOT_DEV_DIR", board.dir}};
    options.stop_after_lines = 2;
    options.timeout = std::chrono::seconds(5);
    const auto run = run_program({std::string(ROBOT_BIN_DIR) + "/code_probe"}, options);
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"irs_select=2 irs_get_code=0", "irs_select=2 irs_get_code=0"}));
}
