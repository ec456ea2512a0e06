// The heading tracker on the robot model: the robot turns on the spot, ds_ang follows.
#include "compass/compass_link.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

#include "sim/simulator.hpp"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

using namespace std::chrono_literals;

TEST(CompassTrackerOnTheRobot, QuarterTurnLeftShowsNinetyDegrees)
{
    sim::Simulator robot;
    robot.export_env();
    velks.ds_stop = 0;
    velks.ds_ang = 777;
    pthread_t tracker;
    ASSERT_EQ(pthread_create(&tracker, nullptr, ds_thread, nullptr), 0);

    // Wait for the first published value (the robot has not moved: 0).
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (robot::load_shared(velks.ds_ang) == 777 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 0);

    // Turn left on the spot: wheels at -+170 pulses/s turn the robot at about
    // 340 * 1.42 mm / 304 mm = 1.6 rad/s, a quarter turn in about a second. Facing +x the
    // compass reads east (90); a quarter turn left brings it to north, across the 0/360 seam
    // if it overshoots.
    robot.model().set_speed(sim::Side::left, -170);
    robot.model().set_speed(sim::Side::right, 170);
    while (robot.model().pose().heading_rad < M_PI / 2 - 0.02 && std::chrono::steady_clock::now() < give_up + 5s)
        std::this_thread::sleep_for(1ms);
    robot.model().set_speed(sim::Side::left, 0);
    robot.model().set_speed(sim::Side::right, 0);
    std::this_thread::sleep_for(400ms); // wheels settle, the tracker takes a few readings
    const double turned = robot.model().pose().heading_rad * 180.0 / M_PI;
    const int tracked = robot::load_shared(velks.ds_ang);

    robot::store_shared(velks.ds_stop, 1);
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    EXPECT_EQ(pthread_timedjoin_np(tracker, nullptr, &deadline), 0);
    unsetenv("ROBOT_DEV_DIR");

    EXPECT_NEAR(turned, 90.0, 5.0);
    EXPECT_NEAR(tracked, turned, 2.5) << "tracked " << tracked << ", model turned " << turned;
}

} // namespace
