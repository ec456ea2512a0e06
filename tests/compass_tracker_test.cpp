// The heading tracker: its update step as a table of readings, and the tracker thread
// against the simulated compass bridge and on the robot model.
#include "compass/compass_tracker.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.hpp"
#include "state/robot_state.h"
#include "state/shared_access.hpp"
#include "tests/support/task_thread.hpp"

namespace {

using namespace std::chrono_literals;

TEST(CompassTrackerStep, PublishesTheTurnAcrossTheSeam)
{
    struct Case {
        const char *what;
        int base;
        std::vector<int> headings;
        std::vector<int> published;
    } cases[] = {
        {"left across 0/360 and back", 10, {10, 5, 355, 350, 10}, {0, 5, 15, 20, 0}},
        {"a jump of exactly 180 is a turn", 200, {200, 20}, {0, 180}},
        {"one more is the other way round", 200, {200, 19}, {0, -179}},
        {"keeps counting past 360", 0, {300, 240, 180, 120, 60, 0, 300}, {60, 120, 180, 240, 300, 360, 420}},
        {"right turns go negative", 90, {100, 200, 300}, {-10, -110, -210}},
        {"first reading just past the seam, left", 10, {355, 350}, {15, 20}},
        {"first reading just past the seam, right", 355, {5, 20}, {-10, -25}},
        {"first reading a half turn off", 10, {190, 191}, {-180, -181}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ds_tracker t{};
        ds_track_start(&t, c.base);
        std::vector<int> published;
        for (int h : c.headings)
            published.push_back(ds_track_step(&t, h));
        EXPECT_EQ(published, c.published);
    }
    ds_tracker fresh{};
    EXPECT_EQ(ds_track_step(&fresh, 123), 0) << "without a reference the first heading is it";
    EXPECT_EQ(ds_track_step(&fresh, 113), 10);
}

class CompassTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        robot_.export_env();
        velks.ds_stop = 0;
        velks.ds_ang = 0;
    }
    void TearDown() override { unsetenv("ROBOT_DEV_DIR"); }
    sim::CompassBridge &bridge() { return robot_.compass_bridge(); }

    // Waits (bounded) until the bridge has taken n queries in all.
    bool wait_queries(int n, std::chrono::milliseconds timeout = 3s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (bridge().queries() < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    sim::Simulator robot_;
};

// The tracker, stopped through velks.ds_stop.
struct TrackerThread : testing_support::TaskThread {
    TrackerThread() : TaskThread(ds_thread, velks.ds_stop) {}
};

TEST_F(CompassTrackerTest, TrackerStartedWithStopSetPublishesOnceAndEnds)
{
    bridge().set_fixed_tenths(1200);
    velks.ds_ang = 777;
    velks.ds_stop = 1;
    TrackerThread tracker;
    ASSERT_TRUE(tracker.join(5s));
    EXPECT_EQ(velks.ds_ang, 0);
    EXPECT_EQ(bridge().configurations(), 1);
    EXPECT_EQ(bridge().queries(), 3) << "first reading, reference, one update";
}

TEST_F(CompassTrackerTest, FailedReadingsPublishNothingAndTheTrackerStillStops)
{
    testing::internal::CaptureStderr();
    // Silent from the start: no reference, nothing published, but the stop request is seen.
    bridge().set_silent(true);
    velks.ds_ang = 777;
    TrackerThread tracker;
    ASSERT_TRUE(wait_queries(5));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 777);
    // The health values tell the strategy: every query so far failed.
    EXPECT_EQ(robot::load_shared(ds_read_ok), 0);
    EXPECT_GE(robot::load_shared(ds_fail_run), 4);

    // The first good reading becomes the reference, and the compass is healthy again.
    bridge().set_fixed_tenths(1200); // 120 degrees, calibrated 120
    bridge().set_silent(false);
    ASSERT_TRUE(wait_queries(bridge().queries() + 2));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 0);
    EXPECT_EQ(robot::load_shared(ds_read_ok), 1);
    EXPECT_EQ(robot::load_shared(ds_fail_run), 0);

    // Readings with a bad digit while the heading moves publish nothing ...
    bridge().set_non_hex(true);
    bridge().set_fixed_tenths(900); // 90, calibrated 94
    ASSERT_TRUE(wait_queries(bridge().queries() + 3));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 0);
    // ... and the next good one shows the turn: 120 - 94.
    bridge().set_non_hex(false);
    ASSERT_TRUE(wait_queries(bridge().queries() + 2));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 26);

    bridge().set_silent(true);
    robot::store_shared(velks.ds_stop, 1);
    EXPECT_TRUE(tracker.join(5s));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 26);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("compass /dev/ttyS1: 0 of 6 reply bytes\n"), std::string::npos);
    EXPECT_NE(err.find("number encord error\n"), std::string::npos);
}

TEST(CompassTrackerOnTheRobot, QuarterTurnLeftShowsNinetyDegrees)
{
    sim::Simulator robot;
    robot.export_env();
    velks.ds_stop = 0;
    velks.ds_ang = 777;
    TrackerThread tracker;
    ASSERT_TRUE(tracker.started());

    // Wait for the first published value (the robot has not moved: 0).
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (robot::load_shared(velks.ds_ang) == 777 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 0);

    // Turn left on the spot: wheels at -+170 pulses/s turn the robot at about
    // 340 * 1.42 mm / 304 mm = 1.6 rad/s, a quarter turn in about a second. Facing +x the
    // compass reads east (90); a quarter turn left brings it to north, across the 0/360 seam
    // if it overshoots.
    robot.model().set_speeds(170, -170, 0, 0);
    while (robot.model().pose().heading_rad < M_PI / 2 - 0.02 &&
           std::chrono::steady_clock::now() < give_up + 5s)
        std::this_thread::sleep_for(1ms);
    robot.model().set_speeds(0, 0, 0, 0);
    std::this_thread::sleep_for(400ms); // wheels settle, the tracker takes a few readings
    const double turned = robot.model().pose().heading_rad * 180.0 / M_PI;
    const int tracked = robot::load_shared(velks.ds_ang);

    robot::store_shared(velks.ds_stop, 1);
    EXPECT_TRUE(tracker.join(5s));
    unsetenv("ROBOT_DEV_DIR");

    // How far past 90 the robot turns depends on how late this thread wakes to stop it (on a
    // loaded machine, several degrees); what is checked is that the tracker follows the turn.
    EXPECT_NEAR(turned, 90.0, 15.0);
    EXPECT_NEAR(tracked, turned, 2.5) << "tracked " << tracked << ", model turned " << turned;
}

} // namespace
