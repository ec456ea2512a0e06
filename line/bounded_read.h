/*
 * A read with a deadline, for every line whose device may stay silent.
 */
#ifndef ROBOT_BOUNDED_READ_H
#define ROBOT_BOUNDED_READ_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads up to len bytes from fd, waiting at most wait_ms in all (a signal does not cut the
 * wait short). Returns the count read: short when the deadline passed, the line ended or
 * failed; 0 for fd < 0. Works on blocking and non-blocking lines alike: it reads only once
 * the line reports data, and at the deadline takes whatever a non-blocking line holds (a
 * line with VMIN above 1 reports data only once that many bytes are in). */
int read_within(int fd, unsigned char *buf, int len, int wait_ms);

#ifdef __cplusplus
}
#endif

#endif
