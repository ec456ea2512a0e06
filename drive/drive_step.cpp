#include "drive/drive_step.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double mm_per_pulse = 1.4226175773333334;
constexpr double pi = 3.141592;
constexpr int wheel_offset_mm = 152;
constexpr int arc_radius_mm = 350;
constexpr double period_s = static_cast<int>(drive_period_us) / 1e6;
constexpr double speed_limit = static_cast<int>(drive_speed_limit);
// However slow the start speeds, a motion gets this long beyond three times what they need.
constexpr double spare_time_s = 30.0;

void clear_step(drive_step *s)
{
    s->text[0] = '\0';
    s->text_len = 0;
    s->tail[0] = '\0';
    s->tail_len = 0;
    s->pause_before_tail = 0;
    s->note[0] = '\0';
    s->groups = 0;
}

void append(char *buf, int *len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void append(char *buf, int *len, const char *fmt, ...)
{
    if (*len >= drive_text_cap - 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, static_cast<size_t>(drive_text_cap - *len), fmt, ap);
    va_end(ap);
    if (n > 0)
        *len = *len + n < drive_text_cap - 1 ? *len + n : drive_text_cap - 1;
}

#define LINE(s, ...) append((s)->text, &(s)->text_len, __VA_ARGS__)

void send_both(drive_step *s, int left, int right)
{
    if (s->groups >= drive_group_cap)
        return;
    s->group[s->groups++] = {1, 1, left, right, s->text_len};
}

void send_left(drive_step *s, int left)
{
    if (s->groups >= drive_group_cap)
        return;
    s->group[s->groups++] = {1, 0, left, 0, s->text_len};
}

void send_right(drive_step *s, int right)
{
    if (s->groups >= drive_group_cap)
        return;
    s->group[s->groups++] = {0, 1, 0, right, s->text_len};
}

// Seconds the start speeds need to cover both targets, taking a speed of 0 as 1.
double planned_s(const drive_motion *m)
{
    const double tl = std::abs(m->target_l) / mm_per_pulse / (std::abs(m->vl) > 0 ? std::abs(m->vl) : 1);
    const double tr = std::abs(m->target_r) / mm_per_pulse / (std::abs(m->vr) > 0 ? std::abs(m->vr) : 1);
    return tl > tr ? tl : tr;
}

void trace_speeds(const drive_motion *m, drive_step *s, int xl, int xr)
{
    LINE(s, "vl = %d, vr = %d, xl = %d, xr = %d\n", m->vl, m->vr, xl, xr);
}

void trace_counts(drive_step *s, int count_l, int count_r, bool second)
{
    if (second)
        LINE(s, "recv start\n");
    LINE(s, "puls\tl = %ld, r = %ld\n", static_cast<long>(count_l), static_cast<long>(count_r));
    LINE(s, "end\n");
    if (second)
        LINE(s, "puls\tl = %d, r = %d\n", count_l, count_r);
}

// The progress watch. True when the motion is to end here.
bool watch_says_stop(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    const int counts[2] = {count_l, count_r};
    int stuck = -1;
    for (int w = 0; w < 2; ++w) {
        if (m->passes > 1 && counts[w] == m->last_count[w]) {
            ++m->still[w];
        } else {
            m->still[w] = 0;
            m->last_count[w] = counts[w];
        }
        if (m->still[w] >= drive_stall_passes && stuck < 0)
            stuck = w;
    }
    if (stuck >= 0) {
        std::snprintf(s->note, sizeof s->note,
                      "drive_task: %s motor driver (%s): pulse count stayed at %d for %d passes; "
                      "motion ended short of its target\n",
                      stuck == 0 ? "left" : "right", stuck == 0 ? "fd1" : "fd2", counts[stuck],
                      m->still[stuck]);
    } else if (m->passes >= m->pass_limit) {
        std::snprintf(s->note, sizeof s->note,
                      "drive_task: motion not done after %d passes; ended at left %d, right %d "
                      "pulses\n",
                      m->passes, count_l, count_r);
    } else {
        return false;
    }
    m->stopped_early = 1;
    m->phase = drive_phase_over;
    return true;
}

// A first-phase correction: both speeds, held to the byte range, and their trace line.
void send_correction(drive_step *s, int left, int right)
{
    send_both(s, drive_limit(left), drive_limit(right));
    LINE(s, "v_lm = %d, v_rm = %d \n", drive_limit(left), drive_limit(right));
}

struct wheel_pair {
    int left, right;
};

// A second-phase pass of the straight run and the rotation: the trace, the end test, then a
// wheel within 19 mm of its target creeps at its approach speed and a wheel more than 10 mm
// beyond it backs off (the later request is the one that holds); each group to one or both
// drivers.
void second_phase_pass(drive_motion *m, int count_l, int count_r, int el, int er,
                       wheel_pair approach, wheel_pair back, drive_step *s)
{
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    trace_counts(s, count_l, count_r, true);
    trace_speeds(m, s, xl, xr);
    if (std::abs(el) <= 9 && std::abs(er) <= 9) {
        m->phase = drive_phase_over;
        return;
    }
    if (watch_says_stop(m, count_l, count_r, s))
        return;
    const bool near_l = std::abs(el) <= 19, near_r = std::abs(er) <= 19;
    if (near_l && near_r)
        send_both(s, approach.left, approach.right);
    else if (near_l)
        send_left(s, approach.left);
    else if (near_r)
        send_right(s, approach.right);
    const bool past_l = std::abs(xl) > m->limit_l, past_r = std::abs(xr) > m->limit_r;
    if (past_l && past_r)
        send_both(s, back.left, back.right);
    else if (past_l)
        send_left(s, back.left);
    else if (past_r)
        send_right(s, back.right);
    LINE(s, "roop end\n");
}

void straight_pass(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    const int el = xl - m->amount, er = xr - m->amount;
    const int v = m->vl, dir = m->sense;
    if (m->phase == drive_phase_first) {
        trace_counts(s, count_l, count_r, false);
        trace_speeds(m, s, xl, xr);
        if (watch_says_stop(m, count_l, count_r, s))
            return;
        if (std::abs(el) > 50 || std::abs(er) > 50) {
            if (xl - xr > 10) {
                send_correction(s, v - 3, v + 3);
            } else if (xr - xl > 10) {
                send_correction(s, v + 3, v - 3);
            } else {
                send_both(s, v, v);
            }
        }
        if (std::abs(el) <= 49 && std::abs(er) <= 49)
            m->phase = drive_phase_second;
        return;
    }
    second_phase_pass(m, count_l, count_r, el, er, {5 * dir, 5 * dir}, {-7 * dir, -7 * dir}, s);
}

void rotate_pass(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    const int el = xl - m->target_l, er = xr - m->target_r;
    const int sense = m->sense;
    if (m->phase == drive_phase_first) {
        trace_speeds(m, s, xl, xr);
        if (watch_says_stop(m, count_l, count_r, s))
            return;
        if (std::abs(el) > 50 || std::abs(er) > 50) {
            const int sum = xl + xr;
            if (sum > 10) {
                send_correction(s, m->vl - 3, m->vr - 3);
            } else if (sum < -10) {
                send_correction(s, m->vl + 3, m->vr + 3);
            } else {
                send_both(s, m->vl, m->vr);
            }
        }
        if (std::abs(el) <= 49 && std::abs(er) <= 49)
            m->phase = drive_phase_second;
        return;
    }
    second_phase_pass(m, count_l, count_r, el, er, {-5 * sense, 5 * sense}, {7 * sense, -7 * sense}, s);
}

int arc_speed(float ratio, int factor)
{
    return static_cast<int>(static_cast<float>(factor) * ratio);
}

void arc_pass(drive_motion *m, int count_l, int count_r, drive_step *s)
{
    const int xl = drive_mm(count_l), xr = drive_mm(count_r);
    const int el = xl - m->target_l, er = xr - m->target_r;
    trace_speeds(m, s, xl, xr);
    if (m->phase == drive_phase_first) {
        if (xr != 0) {
            // (xl / xr, whole) x s_r / s_l, shown truncated toward zero.
            const float ratio = static_cast<float>(xl / xr) * m->s_r / m->s_l;
            LINE(s, "ratio= %d\n", static_cast<int>(ratio));
        }
        if (watch_says_stop(m, count_l, count_r, s))
            return;
        if (std::abs(el) > 100 || std::abs(er) > 100) {
            const double skew = el / static_cast<double>(m->s_l) - er / static_cast<double>(m->s_r);
            if (skew > 10)
                send_both(s, drive_limit(m->vl - 3), drive_limit(m->vr + 3));
            else if (skew < -10)
                send_both(s, drive_limit(m->vl + 3), drive_limit(m->vr - 3));
            else
                send_both(s, m->vl, m->vr);
            LINE(s, "first loop\n");
        }
        if (std::abs(el) <= 99 || std::abs(er) <= 99)
            m->phase = drive_phase_second;
        return;
    }
    if (std::abs(el) <= 19 && std::abs(er) <= 19) {
        m->phase = drive_phase_over;
        return;
    }
    if (watch_says_stop(m, count_l, count_r, s))
        return;
    if (std::abs(el) <= 49 || std::abs(er) <= 49)
        send_both(s, arc_speed(m->s_l, 10), arc_speed(m->s_r, 10));
    if (std::abs(el) <= 29 || std::abs(er) <= 29)
        send_both(s, arc_speed(m->s_l, 5), arc_speed(m->s_r, 5));
    if (std::abs(xl) > m->limit_l)
        send_both(s, arc_speed(m->s_l, -7), arc_speed(m->s_r, -4));
    if (std::abs(xr) > m->limit_r)
        send_both(s, arc_speed(m->s_l, -4), arc_speed(m->s_r, -7));
    LINE(s, "roop end\n");
}

void plan_straight(drive_motion *m, drive_step *s)
{
    int v = drive_speed(m->amount, m->duration);
    int dir;
    if (v > drive_speed_limit || v < -drive_speed_limit) {
        dir = v < 0 ? -1 : 1;
        v = drive_limit(v);
    } else {
        dir = v < 0 ? -1 : 1;
        if (v >= -14 && v <= 14)
            v = 15 * dir;
    }
    m->vl = m->vr = v;
    m->sense = dir;
    m->target_l = m->target_r = m->amount;
    m->limit_l = m->limit_r = std::abs(m->amount) + 10;
    LINE(s, "thread in\n");
    append(s->tail, &s->tail_len, "end\n");
    s->pause_before_tail = 1;
}

void plan_rotate(drive_motion *m, drive_step *s)
{
    const int rd = static_cast<int>(m->amount * pi / 180 * wheel_offset_mm);
    int vl = drive_speed(-rd, m->duration);
    int vr, sense;
    if (vl > drive_speed_limit) {
        vl = 127;
        vr = -127;
        sense = -1;
    } else if (vl < -drive_speed_limit) {
        vl = -127;
        vr = 127;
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
    m->limit_l = m->limit_r = std::abs(rd) + 10;
    append(s->tail, &s->tail_len, "rotation distance [mm] = %d\n", std::abs(rd));
}

void plan_arc(drive_motion *m, drive_step *s)
{
    const float inner = static_cast<float>(arc_radius_mm - wheel_offset_mm) / arc_radius_mm;
    const float outer = static_cast<float>(arc_radius_mm + wheel_offset_mm) / arc_radius_mm;
    m->s_l = m->amount > 0 ? inner : outer;
    m->s_r = m->amount > 0 ? outer : inner;
    LINE(s, "thread in\n");
    LINE(s, "cr=%f, mr=%f, s_l=%f  s_r=%f\n", static_cast<double>(arc_radius_mm),
         static_cast<double>(wheel_offset_mm), static_cast<double>(m->s_l),
         static_cast<double>(m->s_r));
    const double dc = std::abs(m->amount * arc_radius_mm) * pi / 180;
    const int dl = static_cast<int>(dc * m->s_l);
    const int dr = static_cast<int>(dc * m->s_r);
    // Both start speeds keep the arc's proportion: when either would leave the signed byte
    // range, the faster becomes 127 and the other is scaled down with it.
    const double raw_l = 100.0 * dl / (m->duration * mm_per_pulse);
    const double raw_r = 100.0 * dr / (m->duration * mm_per_pulse);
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
    m->limit_l = dl + 20;
    m->limit_r = dr + 20;
    append(s->tail, &s->tail_len, "end\n");
}

} // namespace

extern "C" {

int drive_speed(int distance_mm, int duration)
{
    return static_cast<int>(100 * distance_mm / (duration * mm_per_pulse));
}

int drive_limit(int speed)
{
    return speed > drive_speed_limit ? drive_speed_limit
                                     : speed < -drive_speed_limit ? -drive_speed_limit : speed;
}

int drive_mm(int pulses)
{
    return static_cast<int>(pulses * mm_per_pulse);
}

int drive_plan(drive_motion *m, char cmd, int amount, int duration, drive_step *start)
{
    std::memset(m, 0, sizeof *m);
    clear_step(start);
    if (duration <= 0 || (cmd != 's' && cmd != 'r' && cmd != 'c'))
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
    m->pass_limit = static_cast<int>((3 * planned_s(m) + spare_time_s) / period_s);
    return 0;
}

void drive_pass(drive_motion *m, int count_l, int count_r, drive_step *out)
{
    clear_step(out);
    if (m->phase != drive_phase_first && m->phase != drive_phase_second)
        return;
    ++m->passes;
    if (m->cmd == 's')
        straight_pass(m, count_l, count_r, out);
    else if (m->cmd == 'r')
        rotate_pass(m, count_l, count_r, out);
    else
        arc_pass(m, count_l, count_r, out);
}

void drive_second_entry(const drive_motion *m, drive_step *out)
{
    clear_step(out);
    if (m->cmd == 's') {
        send_both(out, 10 * m->sense, 10 * m->sense);
    } else if (m->cmd == 'r') {
        send_both(out, -10 * m->sense, 10 * m->sense);
    } else {
        LINE(out, "second loop\n");
        send_both(out, arc_speed(m->s_l, 15), arc_speed(m->s_r, 15));
    }
}

} // extern "C"
