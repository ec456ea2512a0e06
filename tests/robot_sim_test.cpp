// robot_sim as a process: runs the command against fresh devices, passes its exit status on,
// and leaves nothing behind, also when the command crashes.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/program_runner.hpp"

namespace {

using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::run_program;

const std::string robot_sim = std::string(ROBOT_BIN_DIR) + "/robot_sim";

TEST(RobotSim, RunsTheCommandWithTheDeviceDirectoryAndToolsOnPath)
{
    auto run = run_program({robot_sim, "--", "sh", "-c",
                            "echo \"$ROBOT_DEV_DIR\"; echo \"$PATH\"; test -c \"$ROBOT_DEV_DIR/velkS0\"; exit 3"},
                           ProgramOptions{});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 3);
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind(std::string(ROBOT_SIM_TOOLS_DIR) + ":", 0), 0u) << lines[1];
    EXPECT_FALSE(std::filesystem::exists(lines[0])) << "device directory left behind";
}

TEST(RobotSim, CleansUpWhenTheCommandCrashes)
{
    auto run = run_program({robot_sim, "--", "sh", "-c", "echo \"$ROBOT_DEV_DIR\"; kill -SEGV $$"},
                           ProgramOptions{});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 128 + 11);
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(lines[0]));
}

TEST(RobotSim, RefusesBadOptionsWithUsage)
{
    for (auto args : {std::vector<std::string>{robot_sim, "--fault", "nosuchdevice:silent", "--", "true"},
                      std::vector<std::string>{robot_sim, "--fault", "velkS0:first=x", "--", "true"},
                      std::vector<std::string>{robot_sim, "--tau"},
                      std::vector<std::string>{robot_sim, "--bogus"}}) {
        SCOPED_TRACE(args[1]);
        auto run = run_program(args, ProgramOptions{});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: robot_sim"), std::string::npos) << run.err;
    }
}

TEST(RobotSim, FaultKnobsReachTheDevices)
{
    auto run = run_program({robot_sim, "--fault", "velkS0:missing", "--", "sh", "-c",
                            "test -e \"$ROBOT_DEV_DIR/velkS0\""},
                           ProgramOptions{});
    EXPECT_EQ(run.status, 1);
}

} // namespace
