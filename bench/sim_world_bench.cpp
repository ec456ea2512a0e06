// The simulated world's questions, each timed alone (Google Benchmark), on the built-in
// course and on a course of fifty boxes (bench/fifty_boxes.hpp): a ray to the nearest
// surface, the distance to the nearest surface, an ultrasonic beam of 15 degrees, the
// surfaces within touch of the body (the sensor board's question), one second of the robot
// model driving a circle (1000 steps, each asking what the body touches), and the camera
// still at the size the detector asks for and at the stand-in tool's default size.
//
//   build/bin/sim_world_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <cmath>

#include "bench/fifty_boxes.hpp"
#include "sim/world/camera.hpp"
#include "sim/world/course_file.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"
#include "state/robot_geometry.h"

namespace {

const sim::World built_in(sim::default_course());
const sim::World boxes(sim::parse_course(bench::fifty_boxes_course(), "fifty_boxes.toml"));

const sim::World &world_of(const benchmark::State &state)
{
    return state.range(0) == 0 ? built_in : boxes;
}

// A ring of poses and headings across the course, so no answer is the same twice running.
sim::Pose pose_at(std::size_t i)
{
    const double a = static_cast<double>(i % 360) * M_PI / 180.0;
    return {2000 + 900 * std::cos(a), 1500 + 900 * std::sin(a), a * 7};
}

void BM_Ray(benchmark::State &state)
{
    const sim::World &world = world_of(state);
    std::size_t i = 0;
    for (auto _ : state) {
        const sim::Pose p = pose_at(i++);
        benchmark::DoNotOptimize(world.ray({p.x_mm, p.y_mm}, p.heading_rad));
    }
}
BENCHMARK(BM_Ray)->ArgName("boxes")->Arg(0)->Arg(50);

void BM_Contact(benchmark::State &state)
{
    const sim::World &world = world_of(state);
    std::size_t i = 0;
    for (auto _ : state) {
        const sim::Pose p = pose_at(i++);
        benchmark::DoNotOptimize(world.clearance({p.x_mm, p.y_mm}));
    }
}
BENCHMARK(BM_Contact)->ArgName("boxes")->Arg(0)->Arg(50);

void BM_Beam(benchmark::State &state)
{
    const sim::World &world = world_of(state);
    std::size_t i = 0;
    for (auto _ : state) {
        const sim::Pose p = pose_at(i++);
        benchmark::DoNotOptimize(world.beam({p.x_mm, p.y_mm}, p.heading_rad, 15 * M_PI / 180));
    }
}
BENCHMARK(BM_Beam)->ArgName("boxes")->Arg(0)->Arg(50);

void BM_Touch(benchmark::State &state)
{
    const sim::World &world = world_of(state);
    std::size_t i = 0;
    for (auto _ : state) {
        const sim::Pose p = pose_at(i++);
        benchmark::DoNotOptimize(world.within({p.x_mm, p.y_mm}, robot_radius_mm + sim::contact_tolerance_mm));
    }
}
BENCHMARK(BM_Touch)->ArgName("boxes")->Arg(0)->Arg(50);

// The robot of sim_drive_bench: from (2000, 1500) facing east, wheels at 70 and 40 pulses a
// second, a circle clear of every wall and box.
void BM_DriveOneSecond(benchmark::State &state)
{
    sim::RobotModel::Params params;
    params.start = sim::Pose{2000, 1500, 0};
    params.manual_time = true;
    sim::RobotModel model(params, &world_of(state));
    model.set_speeds(70, 40, 0, 0);
    for (auto _ : state)
        model.advance(1.0);
    state.counters["collisions"] = static_cast<double>(model.collision_count());
}
BENCHMARK(BM_DriveOneSecond)->ArgName("boxes")->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_Still(benchmark::State &state)
{
    const sim::World &world = world_of(state);
    const int w = static_cast<int>(state.range(1)), h = w * 3 / 4;
    for (auto _ : state)
        benchmark::DoNotOptimize(sim::render_still(world, {1000, 1500, 0}, w, h));
}
BENCHMARK(BM_Still)
    ->ArgNames({"boxes", "width"})
    ->ArgsProduct({{0, 50}, {160, 320}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
