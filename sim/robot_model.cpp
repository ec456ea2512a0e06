/*
 * Integrates wheel speeds into pulse counts and a pose. There is no thread behind it: at_now
 * locks, advances the state from last_ to the present, then runs the caller's small function, so a
 * setter's new value applies only from that moment on and a getter sees current state.
 */
#include "sim/robot_model.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double max_step_s = 0.001;
}

RobotModel::RobotModel() : RobotModel(Params{}) {}

RobotModel::RobotModel(Params params)
    : params_(params), pose_(params.start), start_(std::chrono::steady_clock::now()),
      last_(start_), rng_(params.seed)
{
}

void RobotModel::advance_locked(std::chrono::steady_clock::time_point now)
{
    double left_s = std::chrono::duration<double>(now - last_).count();
    if (left_s <= 0)
        return;
    last_ = now;
    while (left_s > 0) {
        const double dt = std::min(left_s, max_step_s);
        left_s -= dt;
        // The share of the gap to the command that a first-order response closes in dt: 1 ms at a
        // tau of 60 ms closes about 1.65 %. A tau of 0 or less makes the speed jump to the
        // command.
        const double k = params_.tau_s > 0 ? 1.0 - std::exp(-dt / params_.tau_s) : 1.0;
        double travel_mm[2];
        for (int i = 0; i < 2; ++i) {
            Wheel &w = wheels_[i];
            if (w.stalled) {
                w.speed = 0;
            } else {
                w.speed += (w.command - w.speed) * k;
            }
            double step = w.speed * dt;
            if (params_.noise > 0 && step != 0)
                step *= 1.0 + params_.noise * gauss_(rng_);
            travel_mm[i] = step * robot_mm_per_pulse;
            // step brings the same noise into pulses and travel, so the two agree unless a wheel
            // is turned by hand.
            w.pulses += step + (w.stalled ? 0.0 : w.hand_speed * dt);
        }
        const double dl = travel_mm[static_cast<int>(Side::left)];
        const double dr = travel_mm[static_cast<int>(Side::right)];
        const double dc = (dl + dr) / 2.0;
        const double dth = (dr - dl) / (2.0 * robot_wheel_offset_mm);
        // The heading halfway through the step follows an arc more closely than the heading at
        // either end.
        const double mid = pose_.heading_rad + dth / 2.0;
        pose_.x_mm += dc * std::cos(mid);
        pose_.y_mm += dc * std::sin(mid);
        pose_.heading_rad += dth;
    }
}

template <class F>
auto RobotModel::at_now(F &&f)
{
    // mu_ is not recursive, so f must not call a public method of the model: each of them locks it
    // again.
    std::lock_guard lock(mu_);
    advance_locked(std::chrono::steady_clock::now());
    return f();
}

RobotModel::Wheel &RobotModel::wheel(Side side)
{
    return wheels_[static_cast<int>(side)];
}

void RobotModel::set_speed(Side side, double pulses_per_s)
{
    at_now([&] { wheel(side).command = pulses_per_s; });
}

double RobotModel::commanded_speed(Side side)
{
    return at_now([&] { return wheel(side).command; });
}

void RobotModel::set_hand_speed(Side side, double pulses_per_s)
{
    at_now([&] { wheel(side).hand_speed = pulses_per_s; });
}

void RobotModel::turn_by_hand(Side side, double pulses)
{
    at_now([&] { wheel(side).pulses += pulses; });
}

void RobotModel::set_stalled(Side side, bool stalled)
{
    at_now([&] { wheel(side).stalled = stalled; });
}

void RobotModel::set_tau(double tau_s)
{
    at_now([&] { params_.tau_s = tau_s; });
}

void RobotModel::set_noise(double noise)
{
    at_now([&] { params_.noise = noise; });
}

double RobotModel::pulses(Side side)
{
    return at_now([&] { return wheel(side).pulses; });
}

double RobotModel::speed(Side side)
{
    return at_now([&] { return wheel(side).speed; });
}

Pose RobotModel::pose()
{
    return at_now([&] { return pose_; });
}

void RobotModel::set_pose(Pose pose)
{
    at_now([&] { pose_ = pose; });
}

double RobotModel::elapsed_s()
{
    // Reads the clock alone; wheels and pose are not advanced here.
    std::lock_guard lock(mu_);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

} // namespace sim
