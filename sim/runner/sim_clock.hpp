// robot_sim's runner keeps its times (trace rows, fault knobs' start times, the time limit)
// in simulated seconds: the robot model's time since it started. Simulated time runs as fast
// as real time, or time_scale() times faster on a scaled clock (sim/clock.hpp); every wait of
// the runner for a span of simulated time goes through wall_wait(): its signal wait
// (sigtimedwait) is one the scaled clock does not shorten, so the span is made real here.
//
//   const double now = sim::simulated_now(robot);
//   const timespec t = sim::wall_wait(next_row_s - now);
//   signals.wait(&t);
#pragma once

#include <algorithm>
#include <cmath>
#include <ctime>

#include "sim/clock.hpp"
#include "sim/simulator.hpp"

namespace sim {

inline double simulated_now(Simulator &robot)
{
    return robot.model().elapsed_s();
}

// The wall-clock time-out in which `simulated_s` seconds of simulated time pass (none below 0).
inline timespec wall_wait(double simulated_s)
{
    const double s = std::max(0.0, simulated_s) / time_scale();
    const double whole = std::floor(s);
    return timespec{static_cast<time_t>(whole), static_cast<long>((s - whole) * 1e9)};
}

} // namespace sim
