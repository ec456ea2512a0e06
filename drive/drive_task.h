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
 * The trace goes to standard output. A duration of 0 or less is refused: a message on
 * standard error, nothing sent, result -1. A wheel that stops making progress ends the
 * motion through its normal end sequence, with a message on standard error.
 */
#ifndef ROBOT_DRIVE_TASK_H
#define ROBOT_DRIVE_TASK_H

#ifdef __cplusplus
extern "C" {
#endif

/* How the last motion ended, for the robot control program and the test programs. */
struct drive_result {
    char cmd;
    int amount, duration;
    int vl, vr;             /* start speeds sent */
    int count_l, count_r;   /* last pulse counts read, before the end sequence cleared them */
    int xl, xr;             /* the same in mm */
    int target_l, target_r; /* each wheel's target, mm */
    int passes;             /* control passes made */
    int stopped_early;      /* 1 when the progress watch ended it short of its targets */
};

/* Copies the result of the last motion that ran (all zero before the first). */
void drive_last_result(struct drive_result *out);

/* Blocks until the motion is over. 0, or -1 when the duration was refused. */
int drive_task(char cmd, int amount, int duration);

/* Thread bodies; pair points at {amount, duration}. They end their thread. */
void *drive_task_straight(void *pair);
void *drive_task_rotate(void *pair);
void *drive_task_circle(void *pair);

#ifdef __cplusplus
}
#endif

#endif
