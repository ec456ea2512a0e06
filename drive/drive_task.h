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
 * The trace goes to standard output. A motion that cannot be planned is refused: a duration
 * of 0 or less or beyond an hour, a distance beyond 1,000,000 mm, an angle beyond 360,000
 * degrees (drive_step.h); a message on standard error, nothing sent, result -1. A wheel that
 * stops making progress ends the motion through its normal end sequence, with a message on
 * standard error.
 *
 * A driver that fails ends the motion at once. Every exchange made during a motion (the start
 * requests, the task's, the end sequence's, the stop and clear) is judged: no reply, a short
 * reply, a wrong acknowledge, an acknowledge of another request (a reply out of step), a
 * failed write or read. A driver is at fault
 *   - at once after a failed exchange that waited out the line's whole read bound (no byte
 *     came, or the rest of a reply never did): it has then been silent for the whole bound
 *     already, and at drive_probe's 0.5 s bound one more such wait would let the other wheel
 *     run on for over a second;
 *   - else after drive_fault_failures failed exchanges in a row (a wrong acknowledge or an
 *     error comes back at once; one alone may be noise on the line, and the pass goes on with
 *     the last good counts).
 * The motion then ends through its normal end sequence: speed 0 twice and the clear requests
 * (the rotation's repeat of its start speeds becomes a second speed 0, so no wheel is driven
 * again), then the dispatcher's stop and clear requests. In each group the healthy driver is
 * told first; a driver at fault is still sent its requests, but its replies are no longer
 * waited for (motor_post_request), and it gets no more status requests. A line on standard
 * error names the driver and what failed, e.g.
 *   "drive_task: left motor driver (fd1): no reply to a status request (0x02); ending the motion"
 * drive_task still returns 0; drive_last_result tells how the motion ended.
 */
#ifndef ROBOT_DRIVE_TASK_H
#define ROBOT_DRIVE_TASK_H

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
    int vl, vr;             /* start speeds as planned */
    int count_l, count_r;   /* last pulse counts read, before the end sequence cleared them */
    int xl, xr;             /* the same in mm */
    int target_l, target_r; /* each wheel's target, mm */
    int passes;             /* control passes made */
    int stopped_early;      /* 1 when it ended short of its targets: the progress watch, or a
                               driver at fault */
    int fault;              /* drivers found at fault: 1 left (fd1), 2 right (fd2), 3 both */
    int refused;            /* 1 when the motion was refused: nothing was sent */
    char fault_text[drive_fault_text_cap]; /* the first driver at fault and what failed, or "" */
};

/* Copies the result of the last motion that ran (all zero before the first). */
void drive_last_result(struct drive_result *out);

/* Blocks until the motion is over. 0, or -1 when the motion was refused. */
int drive_task(char cmd, int amount, int duration);

/* Thread bodies; pair points at {amount, duration}. They end their thread. */
void *drive_task_straight(void *pair);
void *drive_task_rotate(void *pair);
void *drive_task_circle(void *pair);

#ifdef __cplusplus
}
#endif

#endif
