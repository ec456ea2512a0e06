// The world (sim/world/world.*, geometry.*) and what asks it: the cone of the ultrasonic beam,
// the camera's ray fan against the world's own rays, and, on a course with a box, the robot
// stopped at the box with the collision named after it, the unit seeing the box within its
// beam, the camera showing it, and the compass following the course's north.
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <thread>
#include <string>

#include "sim/simulator.hpp"
#include "sim/world/camera.hpp"
#include "sim/world/course_file.hpp"
#include "sim/world/world.hpp"
#include "state/robot_geometry.h"

namespace {

constexpr double deg = M_PI / 180.0;

sim::Point polar(double r, double a_deg)
{
    return {r * std::cos(a_deg * deg), r * std::sin(a_deg * deg)};
}

// From the origin along +x, a cone of 15 degrees either side. Distances worked out with
// round numbers: a wall 1000 ahead is at 1000; a segment rising from a point 1000 away at
// 10 degrees is seen at that point, at 20 degrees not at all.
TEST(WorldGeometry, TheConeSeesTheNearestPointWithinIt)
{
    const double half = 15 * deg;
    // A segment from (200, 400) to (1000, 0), nearest the apex at its first end (63 degrees
    // off the axis), comes into the cone where it crosses its left edge; the rest inside is
    // farther.
    const double t = (400 - 200 * std::tan(half)) / (400 + 800 * std::tan(half));
    const double entering = std::hypot(200 + 800 * t, 400 - 400 * t);
    const struct {
        const char *name;
        sim::Segment segment;
        std::optional<double> distance;
    } cases[] = {
        {"wall_ahead", {{1000, -2000}, {1000, 2000}}, 1000},
        {"corner_10_degrees_off", {polar(1000, 10), {polar(1000, 10).x, 3000}}, 1000},
        {"corner_20_degrees_off", {polar(1000, 20), {polar(1000, 20).x, 3000}}, std::nullopt},
        {"end_inside_the_cone", {{500, 100}, {500, 2000}}, std::hypot(500, 100)},
        {"into_the_cone_across_its_edge", {{200, 400}, {1000, 0}}, entering},
        {"behind", {{-1000, -500}, {-1000, 500}}, std::nullopt},
        {"through_the_apex", {{0, -10}, {0, 10}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = sim::cone_distance(c.segment, {0, 0}, half, 0);
        ASSERT_EQ(d.has_value(), c.distance.has_value());
        if (d) {
            EXPECT_NEAR(*d, *c.distance, 1e-9);
        }
    }
    // Without a cone, the ray.
    EXPECT_DOUBLE_EQ(*sim::cone_distance({{1000, -1}, {1000, 1}}, {0, 0}, 0, 0), 1000);
    EXPECT_FALSE(sim::cone_distance({{1000, 10}, {1000, 20}}, {0, 0}, 0, 0));
}

// A course crowded with turned boxes and segments, some touching the walls or each other.
const std::string crowded = [] {
    std::string text = "[arena]\nsize = [4000, 3000]\n[start]\nat = [2000, 1500]\nheading = 0\n";
    for (int i = 0; i < 24; ++i) {
        const int x = 300 + (i % 6) * 650, y = 300 + (i / 6) * 700;
        if (std::abs(x - 2000) < 500 && std::abs(y - 1500) < 500)
            continue;
        text += "[[box]]\ncentre = [" + std::to_string(x) + ", " + std::to_string(y) + "]\nsize = [" +
            std::to_string(100 + 20 * i) + ", 120]\nrotation = " + std::to_string(17 * i) + "\n";
    }
    text += "[[segment]]\nfrom = [0, 1500]\nto = [600, 1500]\n[[segment]]\nfrom = [3000, 2200]\nto = [3600, "
            "2900]\n";
    return text;
}();

TEST(WorldRayFan, GivesWhatTheWorldGivesForEveryRay)
{
    const sim::World world(sim::parse_course(crowded, "crowded.toml"));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(50, 3950), y(50, 2950), heading(-M_PI, M_PI), off(-0.7, 0.7);
    int hits = 0;
    for (int from = 0; from < 40; ++from) {
        const sim::Point p{x(rng), y(rng)};
        const double h = heading(rng);
        const sim::RayFan fan(world, p, h - 0.6, h + 0.6, 97);
        for (int ray = 0; ray < 500; ++ray) {
            const double theta = h + off(rng); // some beyond the fan's sector
            const auto want = world.ray(p, theta);
            const auto got = fan.ray(theta);
            ASSERT_EQ(got.has_value(), want.has_value());
            if (!want) {
                continue;
            }
            ++hits;
            ASSERT_EQ(got->distance_mm, want->distance_mm) << "from " << p.x << "," << p.y << " at " << theta;
            ASSERT_EQ(got->surface, want->surface);
        }
    }
    EXPECT_GT(hits, 15000) << "the rays should mostly meet something";
}

// The team's course: 3600 x 2400, a 400 x 400 box "middle" around (1800, 1200), the robot at
// (600, 1200) facing it: the box's near face 800 mm from the sensor face.
class TeamCourse : public ::testing::Test {
protected:
    static sim::SimOptions options()
    {
        sim::SimOptions o;
        o.course = sim::read_course(ROBOT_SOURCE_DIR "/courses/team_box.toml");
        return o;
    }
    sim::Simulator robot_{options()};
};

TEST_F(TeamCourse, TheRobotStopsAtTheBoxAndTheCollisionNamesIt)
{
    robot_.model().set_speeds(127, 127, 0, 0);
    for (int i = 0; i < 200 && robot_.collisions().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(robot_.collisions().size(), 1u);
    const sim::Collision hit = robot_.collisions()[0];
    EXPECT_EQ(hit.wall, "middle");
    EXPECT_EQ(hit.what, "box middle");
    EXPECT_NEAR(hit.pose.x_mm, 1600 - robot_radius_mm, 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(robot_.model().held_by_wall(sim::Side::right));
    EXPECT_LE(robot_.model().pose().x_mm, 1400 + 1e-6);
    EXPECT_EQ(robot_.sensor_inputs().touch_from_model(), "1000");
    EXPECT_EQ(robot_.sonar_unit().measure(1), 0);
}

// Turned 14 degrees to the left at the start, the front sensor's axis passes some 50 mm
// above the box's corner (1600, 1400) on to the east wall, 3000 / cos 14 - 200 = some
// 2892 mm; the beam, 15 degrees either side, finds the box's west face 14 degrees off the
// axis, straight across from the sensor face: 1600 - (600 + 200 cos 14) = some 806 mm. With a
// beam of 0 degrees (a ray) the box is missed.
TEST_F(TeamCourse, TheBeamSeesTheBoxOffTheAxis)
{
    EXPECT_EQ(robot_.sonar_unit().measure(1), 800);
    const sim::Pose turned{600, 1200, 14 * deg};
    robot_.model().set_pose(turned);
    EXPECT_EQ(robot_.sonar_unit().measure(1), std::lround(1600 - (600 + 200 * std::cos(14 * deg))));

    std::string text = robot_.course().text;
    text.replace(text.find("half_angle = 15"), 15, "half_angle = 0");
    sim::SimOptions ray;
    ray.course = sim::parse_course(text, "ray.toml");
    ray.model.start = turned;
    sim::Simulator along_the_axis(ray);
    EXPECT_EQ(along_the_axis.sonar_unit().measure(1), std::lround(3000 / std::cos(14 * deg) - 200));
}

TEST_F(TeamCourse, TheCameraShowsTheBoxAndTheSeesawWhereTheFilePutsThem)
{
    // From the start the box fills the middle of the picture at the horizon's height.
    const sim::Still ahead = sim::render_still(robot_.world(), robot_.course().start, 160, 120);
    EXPECT_EQ(ahead.at(80, 58).b, sim::box_bgr.b);
    EXPECT_EQ(ahead.at(80, 58).r, sim::box_bgr.r);
    // From beside the box, looking past it to the east: the seesaw, 2900 .. 3400 along x, on
    // the floor ahead.
    const sim::Still past = sim::render_still(robot_.world(), {2300, 1200, 0}, 160, 120);
    int seesaw = 0;
    for (const sim::Bgr &p : past.pixels)
        seesaw += p.g == sim::seesaw_bgr.g && p.b == sim::seesaw_bgr.b && p.r == sim::seesaw_bgr.r;
    EXPECT_GT(seesaw, 500);
}

TEST(CourseNorth, TheCompassFollowsTheCoursesNorth)
{
    const auto compass_at = [](const std::string &north) {
        sim::SimOptions o;
        o.course = sim::parse_course(
            "[arena]\nsize = [4000, 3000]\n[start]\nat = [1000, 1500]\nheading = 30\n" + north, "north.toml");
        sim::Simulator robot(o);
        return robot.compass_bridge().true_heading_deg();
    };
    EXPECT_NEAR(compass_at(""), 60, 1e-9); // north along +y: 90 - 30
    EXPECT_NEAR(compass_at("[compass]\nnorth = 0\n"), 330, 1e-9);
}

} // namespace
