/*
 * Motion tasks on the two motor drivers (left on fd1, right on fd2; see drive_packet.h):
 * a straight run ('s', amount in mm), a rotation on the spot ('r', degrees, positive turns
 * left) and an arc of radius robot_arc_radius_mm (state/robot_geometry.h; 'c', degrees,
 * positive curves left), each planned to take `duration` hundredths of a second.
 *
 * drive_task enables both drivers, runs the task body as the thread motor_task (attributes
 * attr_motor, which the caller has prepared), waits for it, then stops and clears both
 * drivers. The task sets mtask_flag to 1 as its last act. Every exchange on fd1 and fd2 is
 * made holding mutex_motor, one group of exchanges per hold, never across a pause.
 *
 * The trace goes to standard output, or where drive_trace_to sends it. A motion that cannot
 * be planned is refused: a duration
 * of 0 or less or beyond an hour, a distance beyond 1,000,000 mm, an angle beyond 360,000
 * degrees (drive_step.h); a message on standard error, nothing sent, result -1. A wheel that
 * stops making progress ends the motion through its normal end sequence, with a message on
 * standard error.
 *
 * A motion ends once both wheels are within its end band of their targets (9 mm, the arc
 * 19 mm: drive_end_band_mm), so a turn of 3 degrees or less (8 mm per wheel) moves nothing and
 * is done at once (turn by larger steps, or by the wheel board's heading turn steps,
 * wheel/wheel_drive.h). Its verdict is taken once the wheels have come to rest: the end sequence
 * tells both drivers speed 0, then reads the counts until two reads a control period apart
 * agree (at most four reads), then clears them. drive_last_result's `done` is 1 only when the
 * motion ended at its targets, no driver failed, it was not cancelled, and the wheels came to
 * rest within the band; a motion that reached its targets but coasted out of the band is not
 * done. A wheel that goes more than drive_overshoot_mm (50 mm) past its target ends the
 * motion at once (drive/drive_step.h).
 *
 * A driver that fails ends the motion at once. Every exchange made during a motion (the start
 * requests, the task's, the end sequence's, the stop and clear) is judged: no reply, a short
 * reply, a wrong acknowledge, an acknowledge of another request (a reply out of step), a
 * failed write or read. A driver that answers, but slowly, fails too: a control pass comes
 * every 130 ms (the pause and a few ms of exchanges); one that takes more than twice that,
 * more than 130 ms of it waiting for replies, let the wheels run on that long on old counts,
 * and each driver waited for more than 65 ms in it is at fault, e.g.
 *   "drive_task: right motor driver (fd2): slow replies: a control pass took 412 ms, 281 ms of
 *    it waiting for this driver (period 130 ms); ending the motion"
 * A driver is also at fault
 *   - at once after a failed exchange that waited out the line's whole read bound (no byte
 *     came, or the rest of a reply never did): it has then been silent for the whole bound
 *     already, and at drive_probe's 0.5 s bound one more such wait would let the other wheel
 *     run on for over a second;
 *   - else after drive_fault_failures failed exchanges in a row (a wrong acknowledge or an
 *     error comes back at once; one alone may be noise on the line, and the pass goes on with
 *     the last good counts).
 * The motion then ends through its normal end sequence: speed 0 twice, the counts of the
 * drivers not at fault, and the clear requests, then the dispatcher's stop and clear
 * requests. In each group the healthy driver is told first; a driver at fault is still sent
 * its requests, but its replies are no longer waited for (motor_post_request), and it gets no
 * more status requests. A line on standard
 * error names the driver and what failed, e.g.
 *   "drive_task: left motor driver (fd1): no reply to a status request (0x02); ending the motion"
 * drive_task still returns 0; drive_last_result tells how the motion ended.
 *
 * Another thread may cancel the motion in progress with drive_cancel: the task sees it at the
 * top of its next control pass (within one control period, 130 ms, plus the pass's
 * exchanges), sends no further speed, and ends through the same end sequence (speed 0 twice,
 * the counts, clear; the dispatcher's stop and clear). drive_task then returns 1. A cancel
 * only reaches a motion that drive_task is running: one asked for while no motion runs is
 * dropped, never kept for the next motion.
 */
#ifndef ROBOT_DRIVE_TASK_H
#define ROBOT_DRIVE_TASK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    drive_fault_failures = 2, /* failed exchanges in a row that put a driver at fault */
    drive_fault_text_cap = 160,
};

/* How the last motion ended, for the robot control program and the test programs. */
struct drive_result {
    char cmd;
    int amount, duration;
    int vl, vr;                            /* start speeds as planned */
    int count_l, count_r;                  /* pulse counts once the wheels had come to rest after the end
                               sequence's speed 0, before its clear (a driver at fault: its last
                               good count) */
    int xl, xr;                            /* the same in mm */
    int target_l, target_r;                /* each wheel's target, mm */
    int band_mm;                           /* the end band: done means both wheels within it */
    int passes;                            /* control passes made */
    int stopped_early;                     /* 1 when it ended short of its targets: the progress watch, a
                               driver at fault, or a cancel */
    int fault;                             /* drivers found at fault: 1 left (fd1), 2 right (fd2), 3 both */
    int refused;                           /* 1 when the motion was refused: nothing was sent */
    int cancelled;                         /* 1 when drive_cancel ended it */
    int done;                              /* 1 only when it ended at its targets, no driver at fault, not
                               cancelled, and the wheels came to rest within band_mm of their
                               targets: the motion did what it was asked */
    char fault_text[drive_fault_text_cap]; /* the first driver at fault and what failed, or "" */
};

/* Copies the result of the last motion that ran (all zero before the first). */
void drive_last_result(struct drive_result *out);

/* Blocks until the motion is over. 0 when it ran to its end (its targets, the progress
 * watch, the overshoot bound or a driver fault: drive_last_result's `done` tells whether it
 * did what it was asked), 1 when drive_cancel ended it, -1 when the motion was refused
 * (nothing sent). */
int drive_task(char cmd, int amount, int duration);

/* Asks the motion that drive_task is running to end early; callable from any thread, also
 * from a signal handler. Returns 1 when a motion is in progress (it ends within about one
 * control pass, unless it was already in its end sequence), 0 when none is: then nothing is
 * kept, and the next motion runs in full. A task body started directly, not through
 * drive_task, cannot be cancelled. */
int drive_cancel(void);

/* Sends the motion trace ("t start", "thread in", "vl = ...", ...) to f from the next line on;
 * NULL sends it nowhere, stdout (the default) back to standard output. The messages on
 * standard error stay there. The switch itself is safe from any thread; set it between
 * motions, and keep f open until the motions that write to it are over. */
void drive_trace_to(FILE *f);

/* Thread bodies; pair points at {amount, duration}. They end their thread. */
void *drive_task_straight(void *pair);
void *drive_task_rotate(void *pair);
void *drive_task_circle(void *pair);

#ifdef __cplusplus
}
#endif

#endif
