// The robot model against the course's walls: the body never passes a wall, a wheel that
// pushes into one is held (its count stops) while a wheel turning away still moves the
// robot, the robot backs and turns away from a wall, and each contact is one collision.
// The model runs on its own clock here (manual time), looked at after every 1 ms step.
// Last, a whole simulator: the contact reaches its listeners and closes the touch input.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <vector>

#include "sim/simulator.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"
#include "state/robot_geometry.h"

namespace {

using sim::Side;

const sim::World world(sim::default_course());
constexpr double radius = robot_radius_mm; // 200
constexpr double step_s = 0.001;           // the model's own step

double deg(double d)
{
    return d * M_PI / 180.0;
}

double wall_distance(const sim::Pose &p)
{
    return world.clearance({p.x_mm, p.y_mm});
}

// A model on the default course, stepped by hand.
class WalledModel {
public:
    explicit WalledModel(sim::Pose start) : model_(params(start), &world) {}

    void drive(double right, double left)
    {
        model_.set_speed(Side::right, right);
        model_.set_speed(Side::left, left);
    }
    // Runs `seconds` a step at a time; the least distance from the centre to a wall seen.
    double run(double seconds)
    {
        double least = std::numeric_limits<double>::infinity();
        for (int i = 0; i < std::lround(seconds / step_s); ++i) {
            model_.advance(step_s);
            least = std::min(least, wall_distance(model_.pose()));
        }
        return least;
    }
    sim::RobotModel &model() { return model_; }

private:
    static sim::RobotModel::Params params(sim::Pose start)
    {
        sim::RobotModel::Params p;
        p.start = start;
        p.manual_time = true;
        return p;
    }
    sim::RobotModel model_;
};

struct WallCase {
    const char *name;
    sim::Pose start;
    const char *wall;
};

// Each start leaves 200 mm between the body and the wall ahead (more along a slanted
// heading); at 100 pulses/s, some 142 mm/s, the robot is there within about 2 s.
const WallCase wall_cases[] = {
    {"east_straight", {3600, 1500, 0}, "east"},
    {"west_straight", {400, 1500, deg(180)}, "west"},
    {"north_straight", {2000, 2600, deg(90)}, "north"},
    {"south_straight", {2000, 400, deg(-90)}, "south"},
    {"east_at_30_degrees", {3600, 1500, deg(30)}, "east"},
    {"north_at_150_degrees", {2000, 2600, deg(150)}, "north"},
    {"west_at_minus_135_degrees", {400, 1500, deg(-135)}, "west"},
    {"south_at_minus_60_degrees", {2000, 400, deg(-60)}, "south"},
};

void PrintTo(const WallCase &c, std::ostream *os)
{
    *os << c.name;
}

class IntoEachWall : public ::testing::TestWithParam<WallCase> {};

TEST_P(IntoEachWall, BodyStopsAtTheWallCountsStopAndTheRobotBacksAway)
{
    const WallCase &c = GetParam();
    WalledModel robot(c.start);
    robot.drive(100, 100);
    EXPECT_GE(robot.run(4.0), radius - 1e-6) << "the body went past a wall";

    sim::RobotModel &m = robot.model();
    EXPECT_NEAR(wall_distance(m.pose()), radius, sim::contact_tolerance_mm);
    EXPECT_TRUE(m.held_by_wall(Side::right));
    EXPECT_TRUE(m.held_by_wall(Side::left));
    const double right = m.pulses(Side::right), left = m.pulses(Side::left);
    EXPECT_GE(robot.run(0.5), radius - 1e-6);
    EXPECT_DOUBLE_EQ(m.pulses(Side::right), right) << "a wheel pushing into the wall counted on";
    EXPECT_DOUBLE_EQ(m.pulses(Side::left), left);

    const auto hits = m.collisions();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].wall, c.wall);
    EXPECT_NEAR(wall_distance(hits[0].pose), radius, sim::contact_tolerance_mm);
    EXPECT_GT(hits[0].t_s, 0.5);
    EXPECT_LT(hits[0].t_s, 4.0);

    robot.drive(-100, -100);
    robot.run(1.0);
    EXPECT_GT(wall_distance(m.pose()), radius + 50);
    EXPECT_LT(m.pulses(Side::right), right - 50);
    EXPECT_LT(m.pulses(Side::left), left - 50);
    EXPECT_FALSE(m.held_by_wall(Side::right));
    EXPECT_EQ(m.collision_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Walls, IntoEachWall, ::testing::ValuesIn(wall_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Drives a robot that stands 100 mm off a wall ahead into it, and keeps it pressed there.
void press(WalledModel &robot)
{
    robot.drive(100, 100);
    robot.run(2.0);
}

constexpr sim::Pose near_east{3700, 1500, 0};

TEST(WallContact, TurningOnTheSpotIsFreeAndTheRobotCanDriveAlongTheWall)
{
    WalledModel robot(near_east);
    press(robot);
    sim::RobotModel &m = robot.model();
    ASSERT_EQ(m.collision_count(), 1u);
    // Left turn on the spot: 60 pulses/s each way is 85 mm/s at a wheel 152 mm from the
    // centre, some 32 degrees a second; 90 degrees take a little under 3 s.
    robot.drive(60, -60);
    double least = std::numeric_limits<double>::infinity();
    while (m.pose().heading_rad < deg(90) && m.elapsed_s() < 10)
        least = std::min(least, robot.run(0.01));
    EXPECT_GE(least, radius - 1e-6);
    EXPECT_GE(m.pose().heading_rad, deg(90)) << "the turn was held";
    EXPECT_FALSE(m.held_by_wall(Side::right));
    EXPECT_FALSE(m.held_by_wall(Side::left));

    // Facing +y, along the wall: nothing into it, nothing held.
    m.set_pose({m.pose().x_mm, m.pose().y_mm, deg(90)});
    const double y = m.pose().y_mm;
    robot.drive(100, 100);
    EXPECT_GE(robot.run(1.0), radius - 1e-6);
    EXPECT_GT(m.pose().y_mm, y + 100);
    EXPECT_NEAR(m.pose().x_mm, 4000 - radius, 1.0);
    EXPECT_EQ(m.collision_count(), 1u);
}

// The centre heads into the wall, yet the left wheel turns away from it: the right wheel,
// pushing, turns only as far as the left one makes room, so instead of its free 50 pulses
// in half a second it follows the left wheel's some 9 back, and the robot turns on the spot
// against the wall.
TEST(WallContact, AWheelPushingIntoTheWallOnlyFollowsTheOneTurningAway)
{
    WalledModel robot(near_east);
    press(robot);
    sim::RobotModel &m = robot.model();
    const double right = m.pulses(Side::right), left = m.pulses(Side::left);
    robot.drive(100, -20);
    EXPECT_GE(robot.run(0.5), radius - 1e-6);
    const double right_turned = m.pulses(Side::right) - right, left_turned = m.pulses(Side::left) - left;
    EXPECT_LT(left_turned, -5);
    EXPECT_NEAR(right_turned, -left_turned, 1.0);
    EXPECT_GT(m.pose().heading_rad, deg(3)); // 2 x 9 pulses of 1.42 mm over the 304 mm track: 4.8 degrees
    EXPECT_NEAR(wall_distance(m.pose()), radius, 1.0);
}

// Pushing, stopping and pushing again is one contact; backing off more than
// contact_release_mm ends it, and the next push is a second.
TEST(WallContact, EachContactIsOneCollision)
{
    WalledModel robot(near_east);
    press(robot);
    sim::RobotModel &m = robot.model();
    robot.drive(0, 0);
    robot.run(0.5);
    robot.drive(100, 100);
    robot.run(0.5);
    EXPECT_EQ(m.collision_count(), 1u);

    robot.drive(-100, -100);
    robot.run(0.5); // some 60 mm back
    robot.drive(100, 100);
    robot.run(1.5);
    const auto hits = m.collisions();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].wall, "east");
    EXPECT_GT(hits[1].t_s, hits[0].t_s + 1.0);
}

// A robot put down overlapping a wall (as tests of the touch inputs do) stays there, goes
// no further in, and drives out.
TEST(WallContact, RobotPlacedOverlappingAWallGoesNoFurtherIn)
{
    WalledModel robot({3850, 1500, 0});
    sim::RobotModel &m = robot.model();
    robot.drive(100, 100);
    EXPECT_GE(robot.run(1.0), 150 - 1e-6);
    EXPECT_NEAR(m.pose().x_mm, 3850, 1e-6);
    EXPECT_EQ(m.collision_count(), 1u);
    robot.drive(-100, -100);
    robot.run(1.0);
    EXPECT_LT(m.pose().x_mm, 3750);
}

TEST(WallContact, TheSeesawIsNoObstacle)
{
    WalledModel robot({2200, 1500, 0});
    robot.drive(127, 127);
    robot.run(6.0); // some 1080 mm, over the board from x 2400 to 3000
    EXPECT_GT(robot.model().pose().x_mm, 3100);
    EXPECT_EQ(robot.model().collision_count(), 0u);
}

// The whole simulator, on its own clock: the model thread, asleep while the robot stood
// still, wakes on the speed command, finds the contact and tells the listener; the touch
// input in front closes.
TEST(SimulatorWalls, ContactReachesTheListenerAndClosesTheFrontTouchInput)
{
    sim::SimOptions options;
    options.model.start = {3700, 1500, 0};
    sim::Simulator robot(options);
    std::mutex mu;
    std::condition_variable cv;
    std::vector<sim::Collision> told;
    robot.on_collision([&](const sim::Collision &c) {
        std::lock_guard lock(mu);
        told.push_back(c);
        cv.notify_all();
    });
    EXPECT_EQ(robot.sensor_inputs().touch_from_model(), "0000");
    robot.model().set_speed(Side::right, 100);
    robot.model().set_speed(Side::left, 100);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !told.empty(); }));
        EXPECT_EQ(told[0].wall, "east");
    }
    EXPECT_EQ(robot.sensor_inputs().touch_from_model(), "1000");
    EXPECT_LE(robot.model().pose().x_mm, 4000 - radius + 1e-6);
    ASSERT_EQ(robot.collisions().size(), 1u);
    EXPECT_EQ(robot.collisions()[0].wall, "east");
}

} // namespace
