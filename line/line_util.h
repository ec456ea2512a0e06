/*
 * Serial line helpers for the robot's byte-level devices (ultrasonic unit, wheel board).
 *
 * Raw line settings applied by set_serial_port (every other field zero):
 *   c_iflag 0              every byte passes as it came: a byte 13 in an encoder count or a
 *                          range is data, not a carriage return
 *   c_oflag 0
 *   c_cflag B9600|CS8|CREAD|CLOCAL
 *   c_lflag 0              non-canonical, no echo, no signals
 *   c_cc    all 0, VMIN 1, VTIME 0
 *
 * Every read waits a bounded time: get_serial_char 50 ms, get_serial_char_motor 50 ms in
 * the modules' build and 100 ms in the encoder monitor's. A short wait means the deadline
 * passed: the read returns 0 and sets its flag (uss_read_err / motor_read_err) to 1. A line
 * that reports ready but then delivers no byte (end of file, read error) counts as a time-out.
 */
#ifndef ROBOT_LINE_UTIL_H
#define ROBOT_LINE_UTIL_H

#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Saves the line's settings into *saved, drops pending input, applies the raw settings.
 * Always 0; failures (a descriptor that is not a terminal) are ignored. */
int set_serial_port(int fd, struct termios *saved);

/* Applies *saved at once, then closes fd. The result of close. */
int close_serial_port(int fd, struct termios *saved);

/* One byte, 0..255, waiting up to 50 ms; 0 and uss_read_err = 1 on a time-out. */
int get_serial_char(int fd);

/* As get_serial_char, with the wheel board's wait and motor_read_err. */
int get_serial_char_motor(int fd);

/* Writes s without its terminator in one write: 0 if all of it went, else -1. */
int put_serial_string(int fd, const char *s);

/* Writes the low 8 bits of c: 0 if the byte went, else -1. */
int put_serial_char(int fd, char c);

#ifdef __cplusplus
}
#endif

#endif
