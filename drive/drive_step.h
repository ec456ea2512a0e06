/*
 * The decisions of the three motion tasks (straight run, rotation on the spot, arc), one
 * control pass at a time, without any device: pulse counts and targets in, speeds to send
 * and trace lines out. drive_plan.cpp plans a motion's start, drive_step.cpp makes its
 * passes; drive_task.cpp runs them in its one control loop, which does the exchanges with
 * the two motor drivers, the locking and the 130 ms pause.
 *
 * Units: distances in whole mm (one encoder pulse is robot_mm_per_pulse mm, truncated toward
 * zero; the robot's geometry is in state/robot_geometry.h); a speed value is a signed byte
 * that the drivers read as pulses per second, so a start speed, 100 x pulses / duration,
 * makes a motion at that speed take `duration` hundredths of a second.
 *
 * Every input has a defined result: a pulse count anywhere in the 32-bit range converts to mm
 * held to -INT_MAX..INT_MAX, distances from the targets are formed in 64 bits, every speed
 * sent is held to -127..127. A motion whose plan would leave that range is refused, like a
 * duration of 0 or less: a distance beyond drive_distance_max_mm either way, an angle beyond
 * drive_angle_max_deg, a duration beyond drive_duration_max (an hour; far beyond anything the
 * robot drives in one motion).
 *
 * Besides the targets, each pass watches the wheels' progress over elapsed time (the caller's
 * monotonic clock, not passes: a pass that waited on a slow driver counts as long as it took).
 * A wheel whose pulse count has not changed for its window is stalled: the window is the time
 * the slowest speed decided for that wheel since its count last changed needs for
 * drive_stall_pulses pulses, at least drive_stall_min_ms and at most drive_stall_ms (the
 * slowest speed a task sends, 2, still moves a wheel a pulse every half second; a speed of 0
 * gets the longest window). A motion that has run far longer than its start speeds need is
 * ended too. Either way it ends through the normal end sequence, with a message in `note` for
 * standard error.
 *
 * A wheel that has reached its target ends the first phase whether it stands inside the
 * first phase's window or has already gone past it: a pass that came late (a slow driver)
 * can find a wheel beyond the window, and it must not drive on at its start speed. No wheel
 * is driven more than drive_overshoot_mm past its target: a pass that finds one beyond that
 * ends the motion at once through the normal end sequence (speed 0), with a message in `note`.
 * The bound comes from the top speed and the control period: a wheel at the top speed, 127
 * pulses/s or 181 mm/s, covers 24 mm in one 130 ms period, and a pass may come up to two
 * periods after the one before it (a longer pass is a driver fault, drive/drive_task.h), so a
 * wheel seen short of the first phase's window is never more than 47 mm further on at the
 * next pass; 50 mm is that, rounded up, and more than any motion overshoots on time.
 */
#ifndef ROBOT_DRIVE_STEP_H
#define ROBOT_DRIVE_STEP_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    drive_speed_limit = 127,
    drive_byte2 = 50,
    drive_byte3 = 3,
    drive_period_us = 130000,
    drive_period_ms = 130,
    /* The progress watch: the longest window, in nominal control periods and in ms... */
    drive_stall_passes = 16,
    drive_stall_ms = drive_stall_passes * drive_period_ms,
    /* ...the shortest, and the pulses a wheel's decided speed must have made in its window. */
    drive_stall_min_ms = 500,
    drive_stall_pulses = 4,
    /* The farthest a wheel may go past its target (see above). */
    drive_overshoot_mm = 50,
    /* The largest motions planned; beyond them a motion is refused. */
    drive_distance_max_mm = 1000000,
    drive_angle_max_deg = 360000,
    drive_duration_max = 360000,
    drive_text_cap = 640,
    drive_note_cap = 192,
    drive_group_cap = 4,
};

enum drive_phase { drive_phase_first = 1, drive_phase_second = 2, drive_phase_over = 3 };

/* Control requests sent under one hold of mutex_motor: the left (fd1) before the right (fd2),
 * once the first text_at bytes of the step's text have been written. */
struct drive_group {
    int has_left, has_right;
    int left, right;
    int text_at;
};

/* What one step decided. */
struct drive_step {
    char text[drive_text_cap]; /* trace lines for standard output */
    int text_len;
    char tail[drive_text_cap]; /* start step only: lines written after the start speeds */
    int tail_len;
    int pause_before_tail;     /* start step only: pause one period before the tail */
    char note[drive_note_cap]; /* a message for standard error, or "" */
    int groups;
    struct drive_group group[drive_group_cap];
};

/* A motion as planned at its start, and the task's memory between passes. */
struct drive_motion {
    char cmd; /* 's', 'r' or 'c' */
    int amount, duration;
    int vl, vr;                 /* start speeds of the left and right wheel */
    int sense;                  /* straight run: dir; rotation: sense; arc: +1 */
    int target_l, target_r;     /* each wheel's target, mm */
    int limit_l, limit_r;       /* second phase: a wheel beyond this |distance| went too far */
    float s_l, s_r;             /* arc: the wheels' ratios to the centre's path */
    int phase;                  /* enum drive_phase */
    int passes;                 /* control passes made so far */
    long long elapsed_ms;       /* time of the last pass, ms after the start speeds went out */
    long long time_limit_ms;    /* a motion still going at this time is ended however far it got */
    int last_count[2];          /* left, right */
    long long changed_at_ms[2]; /* when that count last changed */
    int speed[2];               /* the speed last decided for each wheel */
    int slowest[2];             /* the slowest |speed| decided for it since its count last changed */
    int stopped_early;          /* 1 when the progress watch (or the overshoot bound) ended the motion */
};

/* speed(d) = 100 x d / (duration x mm per pulse), truncated toward zero and held to the int
 * range (duration > 0). */
int drive_speed(int distance_mm, int duration);
/* A speed value held to -127..127. */
int drive_limit(int speed);
/* Pulses to whole mm, truncated toward zero, held to -INT_MAX..INT_MAX. */
int drive_mm(int pulses);

/* The end band of a motion ('s', 'r' or 'c'): it ends once both wheels are within this many
 * mm of their targets (9; the arc 19). */
int drive_end_band_mm(char cmd);

/* 1 when both counts put their wheels within the motion's end band of their targets. */
int drive_within_band(const struct drive_motion *m, int count_l, int count_r);

/* Whether a motion can be planned: 0, or -1 with the reason (e.g. "duration 0 is not above
 * 0") in why (why_cap bytes, may be 0 with why null) for another letter, a duration of 0 or
 * less or beyond drive_duration_max, or an amount beyond its limit above. */
int drive_plan_check(char cmd, int amount, int duration, char *why, int why_cap);

/* Plans the motion and fills the start step: its text (written before the start speeds), its
 * tail and the start speeds in group[0]. Returns 0, or -1 (nothing planned, no speeds) when
 * drive_plan_check refuses it. */
int drive_plan(struct drive_motion *m, char cmd, int amount, int duration, struct drive_step *start);

/* One control pass on the counts just read, elapsed_ms after the start speeds went out (a
 * monotonic clock). Leaves m->phase at drive_phase_second when the first phase's test held
 * (the caller then makes the entry step at once, no pause), and at drive_phase_over when the
 * motion is to end. */
void drive_pass_at(struct drive_motion *m, int count_l, int count_r, long long elapsed_ms,
                   struct drive_step *out);

/* The same, one control period after the last pass (or after the start). */
void drive_pass(struct drive_motion *m, int count_l, int count_r, struct drive_step *out);

/* The second phase's entry: its text and speeds. */
void drive_second_entry(struct drive_motion *m, struct drive_step *out);

#ifdef __cplusplus
}
#endif

#endif
