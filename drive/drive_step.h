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
 * Besides the targets, each pass watches the wheels' progress: a wheel whose pulse count has
 * not changed for drive_stall_passes passes in a row (about 2 s; the slowest speed a task
 * sends, 2, still moves a wheel a pulse every half second), or a motion that has run far
 * longer than its start speeds need, is ended through the normal end sequence, with a
 * message in `note` for standard error.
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
    drive_stall_passes = 16,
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
    char cmd;           /* 's', 'r' or 'c' */
    int amount, duration;
    int vl, vr;         /* start speeds of the left and right wheel */
    int sense;          /* straight run: dir; rotation: sense; arc: +1 */
    int target_l, target_r; /* each wheel's target, mm */
    int limit_l, limit_r;   /* second phase: a wheel beyond this |distance| went too far */
    float s_l, s_r;     /* arc: the wheels' ratios to the centre's path */
    int phase;          /* enum drive_phase */
    int passes;         /* control passes made so far */
    int pass_limit;     /* passes after which the motion is ended however far it got */
    int last_count[2];  /* left, right */
    int still[2];       /* passes in a row without a change of that count */
    int stopped_early;  /* 1 when the progress watch ended the motion */
};

/* speed(d) = 100 x d / (duration x mm per pulse), truncated toward zero. */
int drive_speed(int distance_mm, int duration);
/* A speed value held to -127..127. */
int drive_limit(int speed);
/* Pulses to whole mm, truncated toward zero. */
int drive_mm(int pulses);

/* Plans the motion (cmd 's', 'r' or 'c'; duration > 0) and fills the start step: its text
 * (written before the start speeds), its tail and the start speeds in group[0]. Returns 0,
 * or -1 for another letter or a duration of 0 or less. */
int drive_plan(struct drive_motion *m, char cmd, int amount, int duration,
               struct drive_step *start);

/* One control pass on the counts just read. Leaves m->phase at drive_phase_second when the
 * first phase's test held (the caller then makes the entry step at once, no pause), and at
 * drive_phase_over when the motion is to end. */
void drive_pass(struct drive_motion *m, int count_l, int count_r, struct drive_step *out);

/* The second phase's entry: its text and speeds. */
void drive_second_entry(const struct drive_motion *m, struct drive_step *out);

#ifdef __cplusplus
}
#endif

#endif
