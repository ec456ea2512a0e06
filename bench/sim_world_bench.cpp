// The simulated world's questions, each timed alone (Google Benchmark): a ray to the
// nearest wall, the distance from the robot to the nearest wall, and the camera still at the
// size the detector asks for and at the stand-in tool's default size.
//
//   build/bin/sim_world_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <cmath>

#include "sim/world/camera.hpp"
#include "sim/world/course.hpp"

namespace {

const sim::Course course = sim::default_course();

// A ring of poses and headings across the course, so no answer is the same twice running.
sim::Pose pose_at(std::size_t i)
{
    const double a = static_cast<double>(i % 360) * M_PI / 180.0;
    return {2000 + 900 * std::cos(a), 1500 + 900 * std::sin(a), a * 7};
}

void BM_Ray(benchmark::State &state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        const sim::Pose p = pose_at(i++);
        benchmark::DoNotOptimize(sim::ray_to_wall(course, p.x_mm, p.y_mm, p.heading_rad));
    }
}
BENCHMARK(BM_Ray);

void BM_Contact(benchmark::State &state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        const sim::Pose p = pose_at(i++);
        benchmark::DoNotOptimize(sim::distance_to_wall(course, p.x_mm, p.y_mm));
    }
}
BENCHMARK(BM_Contact);

void BM_Still(benchmark::State &state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(sim::render_still(course, {1000, 1500, 0}, w, h));
}
BENCHMARK(BM_Still)->Args({160, 120})->Args({320, 240})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
