/*
 * Two-wheel drive commands and heading turn steps on top of the wheel board's speed
 * commands; always the right wheel first, then the left. Right forward with left reverse
 * spins the robot to the left (counter-clockwise seen from above).
 */
#ifndef ROBOT_WHEEL_DRIVE_H
#define ROBOT_WHEEL_DRIVE_H

#ifdef __cplusplus
extern "C" {
#endif

void motor_forward(char speed);
void motor_back(char speed);
void motor_stop2(void);
/* sense 1 spins left, any other value spins right. */
void motor_rotation(char speed, int sense);
void motor_circle(void);

/* One step of a turn towards goal degrees (ang_base - ang_now, positive to the left):
 * fast spin while more than 5 short, slow spin while more than 1 short, brake both wheels
 * and return 1 inside [goal - 1, goal + 1), slow spin back past it. */
int turn_left(float goal);
/* The same on ang_now - ang_base, spinning the other way. */
int turn_right(float goal);

#ifdef __cplusplus
}
#endif

#endif
