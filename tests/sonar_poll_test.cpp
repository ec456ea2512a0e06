// The polling task and the tracker in the control program sensor_watch, on the
// robot model: the ranges change as the robot drives.
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"

namespace {

using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::run_program;

struct Sample {
    int uss1 = 0, uss2 = 0, uss3 = 0, ds_ang = 0;
};

std::vector<Sample> samples_of(const std::string &out)
{
    std::vector<Sample> samples;
    for (const std::string &line : lines_of(out)) {
        Sample s;
        double t = 0;
        if (std::sscanf(line.c_str(), "t=%lf uss1=%d uss2=%d uss3=%d ds_ang=%d", &t, &s.uss1, &s.uss2,
                        &s.uss3, &s.ds_ang) == 5)
            samples.push_back(s);
    }
    return samples;
}

class SonarPollTest : public ::testing::Test {
protected:
    testing_support::ProgramRun watch(const char *seconds, const char *period_ms)
    {
        return watch(robot_, seconds, period_ms);
    }
    static testing_support::ProgramRun watch(const sim::Simulator &robot, const char *seconds,
                                             const char *period_ms)
    {
        ProgramOptions options;
        options.env["ROBOT_DEV_DIR"] = robot.dir();
        options.timeout = std::chrono::seconds(15);
        return run_program({std::string(ROBOT_BIN_DIR) + "/sensor_watch", seconds, period_ms}, options);
    }

    sim::Simulator robot_;
};

TEST_F(SonarPollTest, RangesShrinkAsTheRobotDrivesAtAWall)
{
    // 400 pulses/s forward is about 570 mm/s: in 2 s the front range drops from 2820 by
    // about a metre; the side ranges stay at 1320 and the heading does not change.
    robot_.model().set_speeds(400, 400, 0, 0);
    const auto run = watch("2", "250");
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const auto samples = samples_of(run.out);
    ASSERT_GE(samples.size(), 6u) << run.out;
    const Sample &first = samples.front(), &last = samples.back();
    EXPECT_GT(first.uss1, last.uss1 + 700) << run.out;
    for (std::size_t i = 1; i < samples.size(); ++i)
        EXPECT_LE(samples[i].uss1, samples[i - 1].uss1) << run.out;
    EXPECT_NEAR(last.uss2, 1320, 3);
    EXPECT_NEAR(last.uss3, 1320, 3);
    EXPECT_EQ(last.ds_ang, 0);
}

TEST_F(SonarPollTest, SilentUnitIsPublishedAsMinusOne)
{
    robot_.sonar_unit().set_silent(true);
    const auto run = watch("1", "300");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto samples = samples_of(run.out);
    ASSERT_FALSE(samples.empty());
    const Sample &last = samples.back();
    EXPECT_EQ(last.uss1, -1);
    EXPECT_EQ(last.uss2, -1);
    EXPECT_EQ(last.uss3, -1) << "the task goes on past a silent channel";
    EXPECT_GE(robot_.sonar_unit().requests(1), 1);
}

TEST_F(SonarPollTest, LateRepliesAreNeverPublishedForAnotherChannel)
{
    // At (1000, 1000) facing +x: ahead 2800 mm, left 1800 mm, right 800 mm. A field holds 0
    // until its channel's first query ends, then its own range or -1.
    for (int late_ms : {60, 120, 300}) {
        SCOPED_TRACE(late_ms);
        // A unit of its own for each run: a reply the last run left due would meet a task
        // that never asked for it.
        sim::Simulator robot;
        robot.model().set_pose({1000, 1000, 0});
        robot.sonar_unit().set_delay(std::chrono::milliseconds(late_ms));
        const auto run = watch(robot, "1", "10");
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        const auto samples = samples_of(run.out);
        ASSERT_GE(samples.size(), 20u) << run.out;
        for (const Sample &s : samples) {
            EXPECT_TRUE(s.uss1 == 2820 || s.uss1 == -1 || s.uss1 == 0) << s.uss1;
            EXPECT_TRUE(s.uss2 == 1820 || s.uss2 == -1 || s.uss2 == 0) << s.uss2;
            EXPECT_TRUE(s.uss3 == 820 || s.uss3 == -1 || s.uss3 == 0) << s.uss3;
        }
    }
}

} // namespace
