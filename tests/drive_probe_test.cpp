// drive_probe, run as a process against the simulated robot.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"

namespace {

using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::run_program;

const std::string drive_probe = std::string(ROBOT_BIN_DIR) + "/drive_probe";

TEST(DriveProbe, BadArgumentsGetTheUsageAndStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"s", "100"},
        {"x", "100", "100"},
        {"s", "100", "0"},
        {"r", "90", "-5"},
        {"s", "1o0", "100"},
        {"c", "90", "99999999999"},
        {"s", "100", "100", "--left"},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv{drive_probe};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(argv.size());
        ProgramOptions o;
        o.env["ROBOT_DEV_DIR"] = "/nonexistent";
        const auto run = run_program(argv, o);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: drive_probe"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(DriveProbe, ALineThatCannotBeOpenedEndsWithStatus1)
{
    ProgramOptions o;
    const auto run = run_program({drive_probe, "--left", "/nonexistent/motor_l", "s", "10", "100"}, o);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/nonexistent/motor_l"), std::string::npos) << run.err;
}

TEST(DriveProbe, RunsEachMotionWithItsTraceAndSummary)
{
    sim::Simulator robot;
    ProgramOptions o;
    o.env["ROBOT_DEV_DIR"] = robot.dir();
    o.timeout = std::chrono::seconds(30);
    const auto run = run_program({drive_probe, "s", "20", "100", "r", "10", "100"}, o);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "t start");
    EXPECT_EQ(lines[1], "thread in");
    std::vector<std::string> summaries;
    for (const auto &l : lines)
        if (l.rfind("summary: ", 0) == 0)
            summaries.push_back(l);
    ASSERT_EQ(summaries.size(), 2u) << run.out;
    EXPECT_EQ(summaries[0].rfind("summary: s 20 100: left ", 0), 0u) << summaries[0];
    EXPECT_EQ(summaries[1].rfind("summary: r 10 100: left ", 0), 0u) << summaries[1];
    for (const auto &s : summaries)
        EXPECT_NE(s.find(", done"), std::string::npos) << s;
    EXPECT_NE(run.out.find("rotation distance [mm] = 26\n"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

} // namespace
