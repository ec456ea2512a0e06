// The control passes of a motion: per pass the trace lines, the tests against the targets and
// the speeds to send; the progress watch; the second phase's entry. The start of a motion is
// in drive_plan.cpp.
#include "drive/drive_step.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "drive/drive_step_fill.hpp"

namespace {

using drive_fill::send_both;
using drive_fill::send_left;
using drive_fill::send_right;

// First phase, all three tasks: a correction moves each start speed by this much, always from
// the start speed (corrections never add up), small beside speeds of up to 127.
constexpr int trim_speed = 3;

// The straight run and the rotation: both wheels have the same distance to cover.
namespace straight_rotate {
// First phase: speeds are sent, trimmed if need be, only while a wheel is more than this
// from its target; nearer, the wheels run on undisturbed.
constexpr int correct_beyond_mm = 50;
// First phase ends once both wheels are within this or past their targets: one mm inside the
// correction band, so a pass with a wheel at exactly 50 mm short neither corrects nor ends the
// phase.
constexpr int first_done_within_mm = 49;
// Second phase: a wheel within this of its target drops to the approach speed.
constexpr int near_within_mm = 19;
// Second phase ends once both wheels are within this.
constexpr int done_within_mm = 9;
// Second phase speeds (signed by the direction of each wheel): the creep it starts at, the
// approach near the target, the back-off of a wheel that went too far.
constexpr int creep_speed = 10;
constexpr int approach_speed = 5;
constexpr int back_off_speed = 7;
} // namespace straight_rotate

// Straight run, first phase: wheels more than this apart are trimmed towards each other.
constexpr int straight_level_mm = 10;
// Rotation, first phase: xl + xr beyond this means the centre drifts; both speeds are trimmed.
constexpr int rotate_drift_mm = 10;

// The arc: the wheels cover different distances, so its bands are wider and its second-phase
// speeds are factors times each wheel's ratio to the centre's path.
namespace arc {
// First phase: corrections only while a wheel is more than this from its target.
constexpr int correct_beyond_mm = 100;
// First phase ends as soon as either wheel is within this or past its target.
constexpr int first_done_within_mm = 99;
// First phase: a skew (mm on the centre's scale) beyond this is trimmed.
constexpr int skew_tolerance_mm = 10;
// Second phase bands: slower within 49 mm, slower still within 29 mm, done within 19 mm
// (both wheels); wider than the straight run's, as the outer wheel creeps at up to twice its
// speed.
constexpr int slow_within_mm = 49;
constexpr int slower_within_mm = 29;
constexpr int done_within_mm = 19;
// Second phase factors: the entry, the two slower bands, and the back-off when a wheel went
// too far (that wheel backs off harder than the other).
constexpr int entry_factor = 15;
constexpr int slow_factor = 10;
constexpr int slower_factor = 5;
constexpr int back_off_far_factor = -7;
constexpr int back_off_other_factor = -4;
} // namespace arc

void trace_speeds(const drive_motion *m, drive_step *s, int xl, int xr)
{
    DRIVE_LINE(s, "vl = %d, vr = %d, xl = %d, xr = %d\n", m->vl, m->vr, xl, xr);
}

void trace_counts(drive_step *s, int count_l, int count_r, bool second)
{
    if (second)
        DRIVE_LINE(s, "recv start\n");
    DRIVE_LINE(s, "puls\tl = %ld, r = %ld\n", static_cast<long>(count_l), static_cast<long>(count_r));
    DRIVE_LINE(s, "end\n");
    if (second)
        DRIVE_LINE(s, "puls\tl = %d, r = %d\n", count_l, count_r);
}

// How long a wheel's count may stand still: the time its slowest decided speed needs for
// drive_stall_pulses pulses, within drive_stall_min_ms .. drive_stall_ms.
long long stall_window_ms(int slowest_speed)
{
    constexpr long long shortest = drive_stall_min_ms, longest = drive_stall_ms;
    if (slowest_speed <= 0)
        return longest;
    const long long ms = drive_stall_pulses * 1000LL / slowest_speed;
    return ms < shortest ? shortest : ms > longest ? longest : ms;
}

int magnitude(int speed)
{
    return speed < 0 ? -speed : speed;
}

// The way a wheel travels to its target: +1 forward, -1 backward. The straight run's wheels
// go the run's way, the rotation's left wheel against its sense and the right wheel with it,
// the arc's both forward.
int wheel_dir(const drive_motion *m, int w)
{
    if (m->cmd == 's')
        return m->sense;
    if (m->cmd == 'r')
        return w == 0 ? -m->sense : m->sense;
    return 1;
}

// How far wheel w (0 left, 1 right) at x_mm is beyond its target, the way it travels: less
// than 0 while it is short of it. In 64 bits, never wrapped.
long long beyond_target(const drive_motion *m, int w, int x_mm)
{
    const int target = w == 0 ? m->target_l : m->target_r;
    return wheel_dir(m, w) * (static_cast<long long>(x_mm) - target);
}

// A wheel within `window_mm` of its target or past it.
bool reached(const drive_motion *m, int w, int x_mm, int window_mm)
{
    return beyond_target(m, w, x_mm) >= -window_mm;
}

const char *const side_name[2] = {"left", "right"};
const char *const line_name[2] = {"fd1", "fd2"};

// The progress watch, and the bound on how far a wheel may go past its target. True when the
// motion is to end here.
bool watch_says_stop(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    const int counts[2] = {count_l, count_r};
    const long long now = m->elapsed_ms;
    for (int w = 0; w < 2; ++w) {
        const long long past = beyond_target(m, w, drive_mm(counts[w]));
        if (past > drive_overshoot_mm) {
            std::snprintf(s->note, sizeof s->note,
                          "drive_task: %s motor driver (%s): wheel %lld mm past its target, more than the "
                          "%d mm it may go; motion ended\n",
                          side_name[w], line_name[w], past, static_cast<int>(drive_overshoot_mm));
            m->stopped_early = 1;
            m->phase = drive_phase_over;
            return true;
        }
    }
    int stuck = -1;
    for (int w = 0; w < 2; ++w) {
        if (m->passes <= 1 || counts[w] != m->last_count[w]) {
            m->last_count[w] = counts[w];
            m->changed_at_ms[w] = now;
            m->slowest[w] = magnitude(m->speed[w]);
        } else if (now - m->changed_at_ms[w] >= stall_window_ms(m->slowest[w]) && stuck < 0) {
            stuck = w;
        }
    }
    if (stuck >= 0) {
        std::snprintf(s->note, sizeof s->note,
                      "drive_task: %s motor driver (%s): pulse count stayed at %d for %lld ms; "
                      "motion ended short of its target\n",
                      side_name[stuck], line_name[stuck], counts[stuck], now - m->changed_at_ms[stuck]);
    } else if (now >= m->time_limit_ms) {
        std::snprintf(s->note, sizeof s->note,
                      "drive_task: motion not done after %lld ms (%d passes); ended at left %d, "
                      "right %d pulses\n",
                      now, m->passes, count_l, count_r);
    } else {
        return false;
    }
    m->stopped_early = 1;
    m->phase = drive_phase_over;
    return true;
}

// The speeds a step decided become the wheels' speeds in force, for the watch.
void note_speeds(drive_motion *m, const drive_step *s)
{
    for (int i = 0; i < s->groups; ++i) {
        const drive_group &g = s->group[i];
        const int has[2] = {g.has_left, g.has_right};
        const int v[2] = {g.left, g.right};
        for (int w = 0; w < 2; ++w) {
            if (!has[w])
                continue;
            m->speed[w] = v[w];
            if (magnitude(v[w]) < m->slowest[w])
                m->slowest[w] = magnitude(v[w]);
        }
    }
}

// A first-phase correction: both speeds, held to the byte range, and their trace line.
void send_correction(drive_step *s, int left, int right)
{
    send_both(s, drive_limit(left), drive_limit(right));
    DRIVE_LINE(s, "v_lm = %d, v_rm = %d \n", drive_limit(left), drive_limit(right));
}

// Distances from the targets are formed in 64 bits: a count near either end of its range
// is far beyond every band, never wrapped into one.
bool beyond(long long error_mm, int band_mm)
{
    return std::llabs(error_mm) > band_mm;
}

bool within(long long error_mm, int band_mm)
{
    return std::llabs(error_mm) <= band_mm;
}

// A wheel more than `limit_mm` from its start, either way.
bool past(int x_mm, int limit_mm)
{
    return std::llabs(static_cast<long long>(x_mm)) > limit_mm;
}

long long error_of(int x_mm, int target_mm)
{
    return static_cast<long long>(x_mm) - target_mm;
}

struct wheel_pair {
    int left, right;
};

// A second-phase pass of the straight run and the rotation: the trace, the end test, then a
// wheel near its target creeps at its approach speed and a wheel beyond its limit backs off
// (the later request is the one that holds); each group to one or both drivers.
void second_phase_pass(drive_motion *m, int count_l, int count_r, long long el, long long er,
                       wheel_pair approach, wheel_pair back, drive_step *s)
{
    using namespace straight_rotate;
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    trace_counts(s, count_l, count_r, true);
    trace_speeds(m, s, xl, xr);
    if (within(el, done_within_mm) && within(er, done_within_mm)) {
        m->phase = drive_phase_over;
        return;
    }
    if (watch_says_stop(m, count_l, count_r, s))
        return;
    const bool near_l = within(el, near_within_mm), near_r = within(er, near_within_mm);
    if (near_l && near_r)
        send_both(s, approach.left, approach.right);
    else if (near_l)
        send_left(s, approach.left);
    else if (near_r)
        send_right(s, approach.right);
    const bool past_l = past(xl, m->limit_l), past_r = past(xr, m->limit_r);
    if (past_l && past_r)
        send_both(s, back.left, back.right);
    else if (past_l)
        send_left(s, back.left);
    else if (past_r)
        send_right(s, back.right);
    DRIVE_LINE(s, "roop end\n");
}

// Straight run and rotation: the first phase ends once both wheels are near their targets or
// past them.
void end_first_phase_if_near(drive_motion *m, int xl, int xr)
{
    using straight_rotate::first_done_within_mm;
    if (reached(m, 0, xl, first_done_within_mm) && reached(m, 1, xr, first_done_within_mm))
        m->phase = drive_phase_second;
}

void straight_pass(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    using namespace straight_rotate;
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    const long long el = error_of(xl, m->amount), er = error_of(xr, m->amount);
    const long long apart = static_cast<long long>(xl) - xr;
    const int v = m->vl, dir = m->sense;
    if (m->phase == drive_phase_first) {
        trace_counts(s, count_l, count_r, false);
        trace_speeds(m, s, xl, xr);
        if (watch_says_stop(m, count_l, count_r, s))
            return;
        if (beyond(el, correct_beyond_mm) || beyond(er, correct_beyond_mm)) {
            if (apart > straight_level_mm) {
                send_correction(s, v - trim_speed, v + trim_speed);
            } else if (-apart > straight_level_mm) {
                send_correction(s, v + trim_speed, v - trim_speed);
            } else {
                send_both(s, v, v);
            }
        }
        end_first_phase_if_near(m, xl, xr);
        return;
    }
    second_phase_pass(m, count_l, count_r, el, er, {approach_speed * dir, approach_speed * dir},
                      {-back_off_speed * dir, -back_off_speed * dir}, s);
}

void rotate_pass(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    using namespace straight_rotate;
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    const long long el = error_of(xl, m->target_l), er = error_of(xr, m->target_r);
    const int sense = m->sense;
    if (m->phase == drive_phase_first) {
        trace_speeds(m, s, xl, xr);
        if (watch_says_stop(m, count_l, count_r, s))
            return;
        if (beyond(el, correct_beyond_mm) || beyond(er, correct_beyond_mm)) {
            const long long sum = static_cast<long long>(xl) + xr;
            if (sum > rotate_drift_mm) {
                send_correction(s, m->vl - trim_speed, m->vr - trim_speed);
            } else if (sum < -rotate_drift_mm) {
                send_correction(s, m->vl + trim_speed, m->vr + trim_speed);
            } else {
                send_both(s, m->vl, m->vr);
            }
        }
        end_first_phase_if_near(m, xl, xr);
        return;
    }
    second_phase_pass(m, count_l, count_r, el, er, {-approach_speed * sense, approach_speed * sense},
                      {back_off_speed * sense, -back_off_speed * sense}, s);
}

// An arc speed: a factor times a wheel's ratio, truncated toward zero.
int arc_speed(float ratio, int factor)
{
    return static_cast<int>(static_cast<float>(factor) * ratio);
}

// A real number for a "%d" trace field: truncated toward zero, held to the int range.
int shown_as_int(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(v);
}

void arc_pass(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    using namespace arc;
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    const long long el = error_of(xl, m->target_l), er = error_of(xr, m->target_r);
    trace_speeds(m, s, xl, xr);
    if (m->phase == drive_phase_first) {
        if (xr != 0) {
            // (xl / xr, whole) x s_r / s_l, shown truncated toward zero; the division in 64
            // bits, so no pair of counts can trap it.
            const long long whole = static_cast<long long>(xl) / xr;
            const float ratio = static_cast<float>(whole) * m->s_r / m->s_l;
            DRIVE_LINE(s, "ratio= %d\n", shown_as_int(ratio));
        }
        if (watch_says_stop(m, count_l, count_r, s))
            return;
        if (beyond(el, correct_beyond_mm) || beyond(er, correct_beyond_mm)) {
            const double skew = static_cast<double>(el) / static_cast<double>(m->s_l) -
                static_cast<double>(er) / static_cast<double>(m->s_r);
            if (skew > skew_tolerance_mm)
                send_both(s, drive_limit(m->vl - trim_speed), drive_limit(m->vr + trim_speed));
            else if (skew < -skew_tolerance_mm)
                send_both(s, drive_limit(m->vl + trim_speed), drive_limit(m->vr - trim_speed));
            else
                send_both(s, m->vl, m->vr);
            DRIVE_LINE(s, "first loop\n");
        }
        if (reached(m, 0, xl, first_done_within_mm) || reached(m, 1, xr, first_done_within_mm))
            m->phase = drive_phase_second;
        return;
    }
    if (within(el, done_within_mm) && within(er, done_within_mm)) {
        m->phase = drive_phase_over;
        return;
    }
    if (watch_says_stop(m, count_l, count_r, s))
        return;
    if (within(el, slow_within_mm) || within(er, slow_within_mm))
        send_both(s, arc_speed(m->s_l, slow_factor), arc_speed(m->s_r, slow_factor));
    if (within(el, slower_within_mm) || within(er, slower_within_mm))
        send_both(s, arc_speed(m->s_l, slower_factor), arc_speed(m->s_r, slower_factor));
    if (past(xl, m->limit_l))
        send_both(s, arc_speed(m->s_l, back_off_far_factor), arc_speed(m->s_r, back_off_other_factor));
    if (past(xr, m->limit_r))
        send_both(s, arc_speed(m->s_l, back_off_other_factor), arc_speed(m->s_r, back_off_far_factor));
    DRIVE_LINE(s, "roop end\n");
}

} // namespace

extern "C" {

int drive_end_band_mm(char cmd)
{
    return cmd == 'c' ? arc::done_within_mm : straight_rotate::done_within_mm;
}

int drive_within_band(const drive_motion *m, int count_l, int count_r)
{
    const int band = drive_end_band_mm(m->cmd);
    return within(error_of(drive_mm(count_l), m->target_l), band) &&
            within(error_of(drive_mm(count_r), m->target_r), band)
        ? 1
        : 0;
}

void drive_pass_at(drive_motion *m, int count_l, int count_r, long long elapsed_ms, drive_step *out)
{
    drive_fill::clear_step(out);
    if (m->phase != drive_phase_first && m->phase != drive_phase_second)
        return;
    ++m->passes;
    m->elapsed_ms = elapsed_ms;
    if (m->cmd == 's')
        straight_pass(m, count_l, count_r, out);
    else if (m->cmd == 'r')
        rotate_pass(m, count_l, count_r, out);
    else
        arc_pass(m, count_l, count_r, out);
    note_speeds(m, out);
}

void drive_pass(drive_motion *m, int count_l, int count_r, drive_step *out)
{
    drive_pass_at(m, count_l, count_r, m->elapsed_ms + drive_period_ms, out);
}

void drive_second_entry(drive_motion *m, drive_step *out)
{
    using straight_rotate::creep_speed;
    drive_fill::clear_step(out);
    if (m->cmd == 's') {
        send_both(out, creep_speed * m->sense, creep_speed * m->sense);
    } else if (m->cmd == 'r') {
        send_both(out, -creep_speed * m->sense, creep_speed * m->sense);
    } else {
        DRIVE_LINE(out, "second loop\n");
        send_both(out, arc_speed(m->s_l, arc::entry_factor), arc_speed(m->s_r, arc::entry_factor));
    }
    note_speeds(m, out);
}

} // extern "C"
