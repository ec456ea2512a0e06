/*
 * Wheel board on "/dev/velkS0": sets each wheel's speed and counts its encoder pulses.
 * The device is opened and closed for every single byte, in both directions.
 *
 * Commands (first byte of every exchange):
 *   1 <speed>   set the right wheel's speed (signed byte, two's complement)
 *   2 <speed>   set the left wheel's speed
 *   3           answer: right count (4 bytes), left count (4 bytes)
 *   4           answer: right count (4 bytes), 4 further bytes (ignored)
 *   8           answer: left count (4 bytes), 4 further bytes (ignored)
 * Counts are signed 32-bit, least significant byte first (wheel_count.h decodes them).
 *
 * Before every byte read the board's pending input is dropped, so the board hands out an
 * answer one byte per read. A device that cannot be opened ends the process: one line
 * "no such file" / "permission" / "other" on standard output, "fd1 open error" on standard
 * error, exit status 255.
 */
#ifndef ROBOT_WHEEL_PORT_H
#define ROBOT_WHEEL_PORT_H

#include "wheel/wheel_count.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    wheel_cmd_speed_right = 1,
    wheel_cmd_speed_left = 2,
    wheel_cmd_read_both = 3,
    wheel_cmd_read_right = 4,
    wheel_cmd_read_left = 8,
    wheel_answer_len = 8,
};

void send_byte(char byte);
void motor_right(char dir, char speed);
void motor_left(char dir, char speed);
void read_byte(void);

#ifdef ROBOT_WHEELMON_BUILD
/* Encoder monitor's form: up to 20 attempts, the count left in lolita_r / lolita_l. */
void lolita(char side);
#else
/* The wheel's encoder count; 0 after five failed attempts or for a side other than
 * 'r' or 'l' (nothing is sent then). */
int lolita(char side);
#endif

#ifdef __cplusplus
}
#endif

#endif
