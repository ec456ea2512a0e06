// The ultrasonic operations as the encoder monitor and the wheel stop program carry them:
// no time-out test, the two-argument trimmed mean.
#include "sonar/sonar_mean.h"
#include "sonar/sonar_read.h"

#include <gtest/gtest.h>
#include <random>

#include "state/robot_state.h"
#include "state/shared_access.hpp"
#include "tests/support/sim_robot.hpp"
#include "tests/support/task_thread.hpp"

namespace {

class SonarTestFormTest : public testing_support::SimRobotTest {
protected:
    sim::SonarUnit &unit() { return robot_.sonar_unit(); }
};

TEST_F(SonarTestFormTest, MissingBytesReadAsZero)
{
    struct Case {
        const char *what;
        int reply_limit;
        bool silent;
        int range;
    } cases[] = {
        {"high byte missing: low + 20", 1, false, 0x10 + 20},
        {"unit silent: 20", -1, true, 20},
        {"both bytes there", -1, false, 548},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A unit of its own for each case: the bytes one leaves owed would keep the next
        // query from asking.
        sim::Simulator robot;
        robot.export_env();
        sim::SonarUnit &unit = robot.sonar_unit();
        unit.set_reply_limit(c.reply_limit);
        unit.set_silent(c.silent);
        unit.script(1, {{0x10, 0x02}});
        EXPECT_EQ(sonar_read(1), c.range);
    }
    robot_.export_env();
    EXPECT_EQ(sonar_read(5), -1);
}

TEST_F(SonarTestFormTest, LateRepliesNeverLandOnAnotherChannel)
{
    // Ranges at (1000, 1000) facing +x: ahead 2800 mm, left 1800 mm, right 800 mm (each
    // less the 200 mm from centre to sensor). Nothing in time reads as 20 in this form.
    robot_.model().set_pose({1000, 1000, 0});
    const int own[] = {0, 2820, 1820, 820};
    constexpr int nothing_came = 20;
    struct Case {
        const char *what;
        int least_ms, most_ms; // each reply this late, drawn at random in between
    } cases[] = {
        {"60 ms late", 60, 60},    {"80 ms late", 80, 80},       {"120 ms late", 120, 120},
        {"300 ms late", 300, 300}, {"0 to 150 ms late", 0, 150},
    };
    std::mt19937 random(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::uniform_int_distribution<int> delay_ms(c.least_ms, c.most_ms);
        for (int cycle = 0; cycle < 4; ++cycle) {
            for (int channel = 1; channel <= 3; ++channel) {
                unit().set_delay(std::chrono::milliseconds(delay_ms(random)));
                const int range = sonar_read(static_cast<unsigned>(channel));
                if (range != nothing_came) {
                    EXPECT_EQ(range, own[channel]) << "channel " << channel;
                }
            }
        }
    }
}

TEST(SonarTally, TrimmedMeanTakesOutOneSmallestAndOneLargest)
{
    struct Case {
        std::vector<int> samples;
        int mean;
    } cases[] = {
        {{100}, 100},                      // (s - s - s) / -1
        {{100, 300, 200}, 200},            // the median
        {{100, 110, 120, 99999, 90}, 110}, // no range trimmed as the max
        {{100, 101, 103, 104}, 102},       // 204 / 2
        {{-1, -1, -2, -2, -2}, -1},        // -5 / 3 truncates toward zero
        {{500, 500, 500}, 500},            // ties: one of each taken out
        {{300, 500}, 400},                 // two: nothing left to trim, their mean
        {{99999, 20}, 50009},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.samples));
        sonar_tally t{};
        for (int s : c.samples)
            sonar_tally_add(&t, s);
        EXPECT_EQ(sonar_tally_mean(&t), c.mean);
    }
}

TEST(SonarTally, LongRunsOfNoRangeDoNotOverflow)
{
    sonar_tally t{};
    for (int i = 0; i < 30000; ++i)
        sonar_tally_add(&t, 99999); // 3e9 in all: beyond 32 bits
    EXPECT_EQ(sonar_tally_mean(&t), 99999);
}

TEST_F(SonarTestFormTest, PollingTaskEndsOnTheStopRequest)
{
    // Start pose (1000, 1500) facing +x: ahead 2800 mm, left and right 1300 mm.
    sensor = {};
    testing_support::TaskThread task(uss_thread, uss_stop);
    ASSERT_TRUE(task.started());
    EXPECT_TRUE(unit().wait_received(3, std::chrono::seconds(3)));
    robot::store_shared(uss_stop, 1);
    ASSERT_TRUE(task.join(std::chrono::seconds(5))) << "the task went on past its cycle";
    EXPECT_EQ(sensor.uss1, 2820);
    EXPECT_EQ(sensor.uss2, 1320);
    EXPECT_EQ(sensor.uss3, 1320);
    EXPECT_EQ(unit().requests(3), unit().requests(1)) << "the last cycle was cut short";
}

TEST_F(SonarTestFormTest, MeanQueriesCountTimes)
{
    // Ranges 100, 300, 200 (counts 80, 280, 180).
    unit().script(1, {{80, 0}, {0x18, 0x01}, {180, 0}});
    EXPECT_EQ(sonar_mean(1, 3), 200);
    EXPECT_EQ(unit().requests(1), 3);

    for (int count : {0, -3}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(sonar_mean(1, count), 0);
    }
    EXPECT_EQ(unit().requests(1), 3) << "a count of 0 or less sends nothing";

    unit().script(1, {{80, 0}, {180, 0}});
    EXPECT_EQ(sonar_mean(1, 2), 150);
    unit().script(1, {{80, 0}});
    EXPECT_EQ(sonar_mean(1, 1), 100);
    EXPECT_EQ(unit().requests(1), 6);
}

} // namespace
