/*
 * Waiting on device lines until a deadline of the monotonic clock.
 *
 * Every bounded wait of the modules measures its bound on CLOCK_MONOTONIC and sleeps in
 * select, whose time-out is counted in microseconds (poll's in whole milliseconds), so that a
 * wait ends when its bound has passed on that clock, to the microsecond, also when the clock
 * is made to run at another rate for a whole process (a simulated robot's scaled clock).
 * Descriptors that select cannot take (FD_SETSIZE and above) sleep in poll instead.
 *
 *   const long long deadline = line_clock_ns() + 50 * line_ns_per_ms;
 *   struct pollfd p = {fd, POLLIN, 0};
 *   if (line_poll_until(&p, 1, deadline) == 1 && (p.revents & POLLIN)) ... read
 */
#ifndef ROBOT_LINE_WAIT_H
#define ROBOT_LINE_WAIT_H

#include <poll.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { line_ns_per_ms = 1000000 };

/* CLOCK_MONOTONIC in nanoseconds. */
long long line_clock_ns(void);

/* poll(p, n, ...) until deadline_ns on line_clock_ns(): the count of descriptors with events
 * (their revents set as poll sets them), 0 once the deadline has passed with none, -1 with
 * errno set when the wait fails. A signal does not end the wait. A deadline already passed
 * looks once without waiting. */
int line_poll_until(struct pollfd *p, int n, long long deadline_ns);

#ifdef __cplusplus
}
#endif

#endif
