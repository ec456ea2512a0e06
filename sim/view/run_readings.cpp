/*
 * Files each device reading as points of the history's series and works out wheel speeds and an
 * estimated pose from the motor drivers' pulse counts. take() adds what a reading carries and
 * gathers each wheel's new pulses; step() turns the gathered pulses into one move of the pose and
 * empties both wheels for the next. Readings must come in time order, as speeds and moves are
 * differences from the count before.
 */
#include "sim/view/run_readings.hpp"

#include <cmath>

#include "state/robot_geometry.h"

namespace sim {

namespace {

constexpr const char *uss_series[] = {"uss1", "uss2", "uss3"};
constexpr const char *motor_speed_series[] = {"motor_l.speed", "motor_r.speed"};
constexpr const char *motor_count_series[] = {"motor_l.count", "motor_r.count"};
constexpr const char *pps_series[] = {"wheel_l.pps", "wheel_r.pps"};

} // namespace

RunReadings::RunReadings(Settings settings) : settings_(std::move(settings))
{
    if (settings_.estimate_from)
        pose_ = *settings_.estimate_from;
}

void RunReadings::take(const robot_bytes::Reading &r, RunHistory &h)
{
    const double t = static_cast<double>(r.t_us) / 1e6;
    // Only the first reading finds no series yet, so the start pose goes in once, at time 0.
    if (settings_.estimate_from && h.find("pose") == nullptr)
        h.add("pose", 0, {pose_.x_mm, pose_.y_mm, pose_.heading_rad * 180.0 / M_PI});
    for (int i = 0; i < 3; ++i)
        if (r.uss[i])
            h.add(uss_series[i], t, {double(*r.uss[i])});
    if (r.heading)
        h.add("retang", t, {double(*r.heading)});
    if (r.wheel_speed_r)
        h.add("velkS0.speed_r", t, {double(*r.wheel_speed_r)});
    if (r.wheel_speed_l)
        h.add("velkS0.speed_l", t, {double(*r.wheel_speed_l)});
    if (r.wheel_count_r)
        h.add("velkS0.count_r", t, {double(*r.wheel_count_r)});
    if (r.wheel_count_l)
        h.add("velkS0.count_l", t, {double(*r.wheel_count_l)});
    for (int side = 0; side < 2; ++side) {
        Wheel &w = wheels_[side];
        if (r.motor_speed[side])
            h.add(motor_speed_series[side], t, {double(*r.motor_speed[side])});
        // Handled ahead of the count, so a reading with both measures from 0: a clear, then a
        // count of 12, is 12 pulses.
        if (r.motor_cleared[side]) {
            w.count = 0;
            w.count_t_s = t;
        }
        if (!r.motor_count[side])
            continue;
        const int count = *r.motor_count[side];
        h.add(motor_count_series[side], t, {double(count)});
        // A driver's first count has nothing to be compared with and only sets the baseline.
        if (w.count) {
            if (settings_.wheel_speeds && t > w.count_t_s)
                h.add(pps_series[side], t, {(count - *w.count) / (t - w.count_t_s)});
            if (w.answered)
                step(t, h); // the other driver is silent: what this one has is taken alone
            w.pending += count - *w.count;
        }
        w.count = count;
        w.count_t_s = t;
        w.answered = true;
        if (wheels_[0].answered && wheels_[1].answered)
            step(t, h);
    }
}

void RunReadings::step(double t_s, RunHistory &h)
{
    const double left = static_cast<double>(wheels_[0].pending) * robot_mm_per_pulse;
    const double right = static_cast<double>(wheels_[1].pending) * robot_mm_per_pulse;
    for (Wheel &w : wheels_) {
        w.pending = 0;
        w.answered = false;
    }
    if (!settings_.estimate_from)
        return;
    // With wheels 50 mm off centre, 90 mm left and 110 mm right give 20 / 100 = 0.2 rad of turn
    // and 100 mm along.
    const double turn = (right - left) / (2.0 * robot_wheel_offset_mm);
    const double along = (left + right) / 2.0;
    const double mid = pose_.heading_rad + turn / 2.0;
    pose_.x_mm += along * std::cos(mid);
    pose_.y_mm += along * std::sin(mid);
    pose_.heading_rad += turn;
    h.add("pose", t_s, {pose_.x_mm, pose_.y_mm, pose_.heading_rad * 180.0 / M_PI});
}

} // namespace sim
