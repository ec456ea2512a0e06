// The robot model's outcome depends on model time alone: however its time is cut into steps
// (how often it is looked at), the same commands at the same model times end at the same
// pose, with and without wheel noise; the noise follows the seed. Also the distance it keeps
// and the regions it says the centre entered. The model runs on its own clock (manual time).
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "sim/world/course_file.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"

namespace {

using sim::Side;

const sim::World world(sim::default_course());

struct Outcome {
    sim::Pose pose;
    double right_pulses = 0, left_pulses = 0;
    double distance = 0;
};

// Drives the model from the start (1000, 1500), facing east, with a wheel speed change at 0,
// 1 and 2 s of model time, to 3 s, looking at it every `step_ns` (the last look of each
// stretch on the change).
Outcome drive(std::int64_t step_ns, double noise, unsigned seed)
{
    sim::RobotModel::Params p;
    p.manual_time = true;
    p.noise = noise;
    p.seed = seed;
    sim::RobotModel model(p, &world);
    const struct {
        double right, left;
    } legs[] = {{100, 80}, {60, 120}, {0, 0}};
    std::int64_t now = 0;
    for (std::size_t i = 0; i < std::size(legs); ++i) {
        model.set_speed(Side::right, legs[i].right);
        model.set_speed(Side::left, legs[i].left);
        const std::int64_t until = static_cast<std::int64_t>(i + 1) * 1'000'000'000;
        while (now < until) {
            const std::int64_t dt = std::min(step_ns, until - now);
            model.advance(static_cast<double>(dt) * 1e-9);
            now += dt;
            model.pose(); // looked at, as a device would
        }
    }
    return {model.pose(), model.pulses(Side::right), model.pulses(Side::left), model.distance_mm()};
}

TEST(RobotModel, OutcomeDoesNotDependOnHowOftenTheModelIsLookedAt)
{
    const std::int64_t steps_ns[] = {1'000'000, 300'000, 7'000'000, 123'457, 50'000'000};
    for (const double noise : {0.0, 0.2}) {
        SCOPED_TRACE(noise);
        const Outcome first = drive(steps_ns[0], noise, 7);
        EXPECT_GT(first.pose.x_mm, 1200.0) << "it drove";
        for (const std::int64_t step : steps_ns) {
            SCOPED_TRACE(step);
            const Outcome o = drive(step, noise, 7);
            // Within a ten-thousandth of a millimetre: what is left comes from a wheel taken to be
            // at its command once within 0.001 pulses per second of it.
            EXPECT_NEAR(o.pose.x_mm, first.pose.x_mm, 1e-4);
            EXPECT_NEAR(o.pose.y_mm, first.pose.y_mm, 1e-4);
            EXPECT_NEAR(o.pose.heading_rad, first.pose.heading_rad, 1e-7);
            EXPECT_NEAR(o.right_pulses, first.right_pulses, 1e-4);
            EXPECT_NEAR(o.left_pulses, first.left_pulses, 1e-4);
            EXPECT_NEAR(o.distance, first.distance, 1e-4);
        }
    }
    // The noise is the seed's: another seed, another path.
    const Outcome seven = drive(1'000'000, 0.2, 7), eight = drive(1'000'000, 0.2, 8);
    EXPECT_GT(std::hypot(seven.pose.x_mm - eight.pose.x_mm, seven.pose.y_mm - eight.pose.y_mm), 0.1);
}

// Straight ahead, the distance is how far the centre went; the regions are entered where
// their edge lies, in order, and a robot put down inside one entered it then.
TEST(RobotModel, DistanceAndRegionsEntered)
{
    const sim::World lane(sim::parse_course(R"(
[arena]
size = [3000, 2000]
[start]
at = [500, 1000]
heading = 0
[seesaw]
centre = [1500, 1000]
size = [200, 400]
[[region]]
name = "gate"
centre = [1000, 1000]
size = [200, 400]
[[region]]
name = "aside"
centre = [2500, 300]
size = [200, 200]
)",
                                            "lane"));
    sim::RobotModel::Params p;
    p.manual_time = true;
    sim::RobotModel model(p, &lane);
    EXPECT_TRUE(model.region_entries().empty());
    model.set_speed(Side::right, 127);
    model.set_speed(Side::left, 127);
    while (model.pose().x_mm < 1550)
        model.advance(0.01);
    model.set_speed(Side::right, 0);
    model.set_speed(Side::left, 0);
    model.advance(1.0);

    const sim::Pose end = model.pose();
    EXPECT_NEAR(model.distance_mm(), end.x_mm - 500.0, 1e-6);
    const std::vector<sim::RegionEntry> entries = model.region_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "gate");
    EXPECT_EQ(entries[0].region, 1u) << "the seesaw is region 0";
    EXPECT_NEAR(entries[0].pose.x_mm, 900.0, 0.5);
    EXPECT_EQ(entries[1].name, "seesaw");
    EXPECT_NEAR(entries[1].pose.x_mm, 1400.0, 0.5);
    EXPECT_LT(entries[0].t_s, entries[1].t_s);
    EXPECT_EQ(model.regions_inside(), std::vector<std::size_t>{0}) << "it stopped on the seesaw";

    model.set_pose({2500, 300, 0});
    EXPECT_EQ(model.region_entries().size(), 3u);
    EXPECT_EQ(model.region_entries().back().name, "aside");
    EXPECT_EQ(model.regions_inside(), std::vector<std::size_t>{2});
    EXPECT_NEAR(model.distance_mm(), end.x_mm - 500.0, 1e-6) << "a robot put down has not driven";
}

} // namespace
