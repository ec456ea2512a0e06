/*
 * Motor driver lines: the set-up that a robot control program gives the two lines it opens
 * into fd1 (left wheel) and fd2 (right wheel) before the first motion. The packets of
 * drive_packet.h need every byte carried unchanged in both directions and a read that hands
 * over whatever part of a reply has come; a bounded read keeps a driver that does not answer
 * from holding a motion (and mutex_motor) for ever.
 *
 * Settings given to the line:
 *   raw (cfmakeraw)   no character translation, no echo, no flow-control or signal
 *                     characters, 8 data bits, no parity
 *   CREAD, CLOCAL     receiver on, modem control lines ignored
 *   VMIN 0, VTIME     a read returns as soon as a byte is there, or with nothing once
 *                     read_tenths tenths of a second have passed without one (0: at once);
 *                     motor_request times that wait itself, on the monotonic clock
 *   speed             left as the line has it
 * Input and output still pending on the line are dropped, so the first exchange does not read
 * a stale byte as its acknowledge.
 *
 *   fd1 = motor_line_open("/dev/motor_l", 5);   // a silent driver costs an exchange 0.5 s
 */
#ifndef ROBOT_MOTOR_LINE_H
#define ROBOT_MOTOR_LINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the open line fd the settings above. read_tenths: 0 to 255. Returns 0, or -1 with
 * errno set: EINVAL for read_tenths out of range, ENOTTY when fd is not a terminal (nothing
 * changed), else what tcsetattr left. */
int motor_line_setup(int fd, int read_tenths);

/* Opens path for reading and writing (not as the controlling terminal, closed on exec) and
 * sets it up as above. Returns the descriptor, or -1 with errno set when the line does not
 * open or the set-up fails; a device that is not a terminal is returned as opened, with its
 * settings untouched. */
int motor_line_open(const char *path, int read_tenths);

/* Whether the open descriptor fd can be a motor driver line: a terminal (a serial line).
 * A regular file, a pipe or a socket would take the requests and never answer, and a
 * request written to a file overwrites what it holds, so a caller checks a line a user named
 * before sending anything on it. Returns 0 for a terminal, else -1 with errno ENOTTY (or
 * what fstat left). */
int motor_line_check(int fd);

#ifdef __cplusplus
}
#endif

#endif
