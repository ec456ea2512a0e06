// code_probe end to end against the simulated sensor board (DIR/irs_code).
#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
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
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"irs_select=2 irs_get_code=A",
                                                           "irs_select=2 irs_get_code=B",
                                                           "irs_select=2 irs_get_code=A"}));
    // Every pass writes the selector 1 as four bytes, least significant first.
    const std::vector<uint8_t> got = robot_.sensor_codes().received();
    ASSERT_GE(got.size(), 12u);
    ASSERT_EQ(got.size() % 4, 0u);
    for (std::size_t i = 0; i < got.size(); i += 4)
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(i) + 4),
                  (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(CodeProbeTest, SilentBoardShowsTheInitialCode)
{
    robot_.sensor_codes().set_silent(true);
    const auto run = probe(2);
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"irs_select=2 irs_get_code=0",
                                                           "irs_select=2 irs_get_code=0"}));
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
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"irs_select=2 irs_get_code=0",
                                                           "irs_select=2 irs_get_code=0"}));
}
