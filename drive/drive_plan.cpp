// The start of a motion: the conversions between pulses, millimetres and speed values, the
// limits of what can be planned, each task's start speeds and targets, its start lines, and
// the time limit of the progress watch.
#include "drive/drive_step.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/drive_step_fill.hpp"
#include "state/robot_geometry.h"

namespace {

using drive_fill::append;
using drive_fill::send_both;

// A speed value counts pulses per second and a duration hundredths of a second, so a start
// speed is 100 x pulses / duration.
constexpr int hundredths_per_second = 100;
// Degrees to arc length: the pi the motions are planned with, over half a turn.
constexpr double pi = 3.141592;
constexpr int half_turn_deg = 180;
constexpr double speed_limit = static_cast<int>(drive_speed_limit);

// A straight run never starts slower than this, so a short run or a long planned duration
// still gets the wheels going.
constexpr int straight_min_start_speed = 15;
// Second phase, straight run and rotation: a wheel more than this past its target backs off.
constexpr int straight_rotate_overshoot_mm = 10;
// Second phase, arc: the same for each wheel; wider, as the outer wheel creeps faster.
constexpr int arc_overshoot_mm = 20;

// The progress watch ends a motion that takes this many times what its start speeds need...
constexpr int time_limit_factor = 3;
// ...plus this long, however slow the start speeds.
constexpr double spare_time_s = 30.0;
constexpr double ms_per_s = 1000.0;

// A real number truncated toward zero and held to the int range (NaN gives 0).
int saturate(double v)
{
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// Seconds the start speeds need to cover both targets, taking a speed of 0 as 1.
double planned_s(const drive_motion *m)
{
    const double tl =
        std::abs(m->target_l) / robot_mm_per_pulse / (std::abs(m->vl) > 0 ? std::abs(m->vl) : 1);
    const double tr =
        std::abs(m->target_r) / robot_mm_per_pulse / (std::abs(m->vr) > 0 ? std::abs(m->vr) : 1);
    return tl > tr ? tl : tr;
}

void plan_straight(drive_motion *m, drive_step *s)
{
    int v = drive_speed(m->amount, m->duration);
    const int dir = v < 0 ? -1 : 1;
    v = drive_limit(v);
    if (std::abs(v) < straight_min_start_speed)
        v = straight_min_start_speed * dir;
    m->vl = m->vr = v;
    m->sense = dir;
    m->target_l = m->target_r = m->amount;
    m->limit_l = m->limit_r = std::abs(m->amount) + straight_rotate_overshoot_mm;
    DRIVE_LINE(s, "thread in\n");
    append(s->tail, &s->tail_len, "end\n");
    s->pause_before_tail = 1;
}

void plan_rotate(drive_motion *m, drive_step *s)
{
    const int rd = static_cast<int>(m->amount * pi / half_turn_deg * robot_wheel_offset_mm);
    int vl = drive_speed(-rd, m->duration);
    int vr, sense;
    if (vl > drive_speed_limit) {
        vl = drive_speed_limit;
        vr = -drive_speed_limit;
        sense = -1;
    } else if (vl < -drive_speed_limit) {
        vl = -drive_speed_limit;
        vr = drive_speed_limit;
        sense = 1;
    } else {
        vr = drive_speed(rd, m->duration);
        sense = vl > 0 ? -1 : 1;
    }
    m->vl = vl;
    m->vr = vr;
    m->sense = sense;
    const int goal = sense * std::abs(rd);
    m->target_l = -goal;
    m->target_r = goal;
    m->limit_l = m->limit_r = std::abs(rd) + straight_rotate_overshoot_mm;
    append(s->tail, &s->tail_len, "rotation distance [mm] = %d\n", std::abs(rd));
}

void plan_arc(drive_motion *m, drive_step *s)
{
    const float inner = static_cast<float>(robot_arc_radius_mm - robot_wheel_offset_mm) / robot_arc_radius_mm;
    const float outer = static_cast<float>(robot_arc_radius_mm + robot_wheel_offset_mm) / robot_arc_radius_mm;
    m->s_l = m->amount > 0 ? inner : outer;
    m->s_r = m->amount > 0 ? outer : inner;
    DRIVE_LINE(s, "thread in\n");
    DRIVE_LINE(s, "cr=%f, mr=%f, s_l=%f  s_r=%f\n", static_cast<double>(robot_arc_radius_mm),
               static_cast<double>(robot_wheel_offset_mm), static_cast<double>(m->s_l),
               static_cast<double>(m->s_r));
    const double dc = std::abs(m->amount * robot_arc_radius_mm) * pi / half_turn_deg;
    const int dl = static_cast<int>(dc * m->s_l);
    const int dr = static_cast<int>(dc * m->s_r);
    // Both start speeds keep the arc's proportion: when either would leave the signed byte
    // range, the faster becomes 127 and the other is scaled down with it.
    const double raw_l = static_cast<double>(hundredths_per_second) * dl / (m->duration * robot_mm_per_pulse);
    const double raw_r = static_cast<double>(hundredths_per_second) * dr / (m->duration * robot_mm_per_pulse);
    if (raw_l > speed_limit || raw_r > speed_limit) {
        if (raw_l >= raw_r) {
            m->vl = drive_speed_limit;
            m->vr = static_cast<int>(raw_r * speed_limit / raw_l);
        } else {
            m->vr = drive_speed_limit;
            m->vl = static_cast<int>(raw_l * speed_limit / raw_r);
        }
    } else {
        m->vl = drive_speed(dl, m->duration);
        m->vr = drive_speed(dr, m->duration);
    }
    m->sense = 1;
    m->target_l = dl;
    m->target_r = dr;
    m->limit_l = dl + arc_overshoot_mm;
    m->limit_r = dr + arc_overshoot_mm;
    append(s->tail, &s->tail_len, "end\n");
}

} // namespace

extern "C" {

int drive_speed(int distance_mm, int duration)
{
    const long long hundred_d = static_cast<long long>(hundredths_per_second) * distance_mm;
    return saturate(static_cast<double>(hundred_d) / (duration * robot_mm_per_pulse));
}

int drive_limit(int speed)
{
    return speed > drive_speed_limit ? drive_speed_limit
        : speed < -drive_speed_limit ? -drive_speed_limit
                                     : speed;
}

int drive_mm(int pulses)
{
    const int mm = saturate(pulses * robot_mm_per_pulse);
    return mm < -INT_MAX ? -INT_MAX : mm;
}

int drive_plan_check(char cmd, int amount, int duration, char *why, int why_cap)
{
    char text[drive_note_cap];
    const long long magnitude = amount < 0 ? -static_cast<long long>(amount) : amount;
    if (cmd != 's' && cmd != 'r' && cmd != 'c')
        std::snprintf(text, sizeof text, "'%c' is not a motion", cmd);
    else if (duration <= 0)
        std::snprintf(text, sizeof text, "duration %d is not above 0", duration);
    else if (duration > drive_duration_max)
        std::snprintf(text, sizeof text, "duration %d is beyond %d (an hour)", duration,
                      static_cast<int>(drive_duration_max));
    else if (cmd == 's' && magnitude > drive_distance_max_mm)
        std::snprintf(text, sizeof text, "distance %d mm is beyond %d mm either way", amount,
                      static_cast<int>(drive_distance_max_mm));
    else if (cmd != 's' && magnitude > drive_angle_max_deg)
        std::snprintf(text, sizeof text, "angle %d degrees is beyond %d degrees either way", amount,
                      static_cast<int>(drive_angle_max_deg));
    else
        text[0] = '\0';
    if (why != nullptr && why_cap > 0)
        std::snprintf(why, static_cast<size_t>(why_cap), "%s", text);
    return text[0] == '\0' ? 0 : -1;
}

int drive_plan(drive_motion *m, char cmd, int amount, int duration, drive_step *start)
{
    std::memset(m, 0, sizeof *m);
    drive_fill::clear_step(start);
    if (drive_plan_check(cmd, amount, duration, nullptr, 0) != 0)
        return -1;
    m->cmd = cmd;
    m->amount = amount;
    m->duration = duration;
    m->phase = drive_phase_first;
    if (cmd == 's')
        plan_straight(m, start);
    else if (cmd == 'r')
        plan_rotate(m, start);
    else
        plan_arc(m, start);
    send_both(start, m->vl, m->vr);
    m->speed[0] = m->vl;
    m->speed[1] = m->vr;
    m->time_limit_ms = static_cast<long long>((time_limit_factor * planned_s(m) + spare_time_s) * ms_per_s);
    return 0;
}

} // extern "C"
