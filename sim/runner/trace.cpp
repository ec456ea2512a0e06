/*
 * Writes pose rows and collisions in time order, each collision once. One mutex guards the output
 * and the count of reported collisions; report_locked() and row() expect the caller to hold it.
 * Before attach(), sample() does nothing, while report() still prints to standard error.
 */
#include "sim/runner/trace.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace sim {

void Trace::attach(std::shared_ptr<Output> out)
{
    std::lock_guard lock(mu_);
    out_ = std::move(out);
    out_->write("t,x_mm,y_mm,heading_deg,collision\n");
}

void Trace::sample(Simulator &robot)
{
    std::lock_guard lock(mu_);
    if (!out_)
        return;
    // The pose is taken before the collisions are reported, so those up to its time get their rows
    // first.
    const Pose p = robot.model().pose();
    const double t = robot.model().elapsed_s();
    report_locked(robot);
    row(t, p, "");
}

void Trace::report(Simulator &robot)
{
    std::lock_guard lock(mu_);
    report_locked(robot);
}

std::size_t Trace::collisions()
{
    std::lock_guard lock(mu_);
    return reported_;
}

void Trace::report_locked(Simulator &robot)
{
    const std::vector<Collision> all = robot.collisions();
    // reported_ lasts between calls: at 2 with three collisions known, only the third is written.
    for (; reported_ < all.size(); ++reported_) {
        const Collision &c = all[reported_];
        std::fprintf(stderr, "robot_sim: collision at t=%.3f s, %s, pose x=%.1f y=%.1f heading=%.1f deg\n",
                     c.t_s, c.what.c_str(), c.pose.x_mm, c.pose.y_mm, c.pose.heading_rad * 180.0 / M_PI);
        if (out_)
            row(c.t_s, c.pose, c.wall);
    }
}

void Trace::row(double t, const Pose &p, const std::string &collision)
{
    char line[128];
    std::snprintf(line, sizeof line, "%.3f,%.1f,%.1f,%.2f,", t, p.x_mm, p.y_mm, p.heading_rad * 180.0 / M_PI);
    // The name is added outside the fixed buffer, so its length cannot cut the row.
    out_->write(std::string(line) + collision + '\n');
}

} // namespace sim
