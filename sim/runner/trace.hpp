// robot_sim's pose trace (--trace FILE) and collision reports.
//
// The trace is CSV, "t,x_mm,y_mm,heading_deg,collision": a pose row every `period` (time in
// s since the model started, mm, degrees; the last column empty) and a row of its own for
// each collision, at its own time, with the name of the wall, box or segment met in the last
// column ("east", "middle"). Each collision is also one line on standard error:
//
//   robot_sim: collision at t=22.724 s, east wall, pose x=3800.0 y=1500.0 heading=0.0 deg
//   robot_sim: collision at t=4.534 s, box middle, pose x=1400.0 y=1199.3 heading=-0.1 deg
//
// Rows stay in time order: a pose row first writes every collision not yet written, and the
// model has found all those up to the pose's time once it gives the pose. The rows go to an
// Output (sim/runner/output.hpp): writing one never waits on the file.
//
//   sim::Trace trace;
//   trace.attach(std::make_shared<sim::Output>("--trace", "trace.csv"));
//   robot.on_collision([&](const sim::Collision &) { trace.report(robot); });
//   trace.sample(robot);                                       // every period
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "sim/runner/output.hpp"
#include "sim/simulator.hpp"

namespace sim {

class Trace {
public:
    static constexpr auto period = std::chrono::milliseconds(50);

    // Writes the rows to `out` from now on, the header row first.
    void attach(std::shared_ptr<Output> out);
    bool is_open() const { return out_ != nullptr; }
    // Reports the collisions not yet reported, then writes a pose row (when open).
    void sample(Simulator &robot);
    // Reports the collisions not yet reported; from any thread.
    void report(Simulator &robot);
    // Collisions reported so far.
    std::size_t collisions();

private:
    void report_locked(Simulator &robot);
    void row(double t, const Pose &p, const std::string &collision);

    std::mutex mu_;
    std::shared_ptr<Output> out_;
    std::size_t reported_ = 0;
};

} // namespace sim
