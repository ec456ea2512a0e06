/*
 * Compass bridge on "/dev/ttyS1": line set-up, heading query and the heading tracker.
 *
 * Line (kept open, with these settings, for the life of the process):
 *   c_cflag B19200|CS8|CREAD|CLOCAL   c_iflag IGNPAR (carriage returns pass)
 *   c_oflag 0   c_lflag 0   c_cc all 0, VMIN 6, VTIME 0
 *
 * Commands, sent as written without a terminating zero byte:
 *   configuration  "* DM FB @21 w47_74_51_41 \r\n"  (27 bytes, no answer is read)
 *   heading query  "r@21 r2p\r\n"                  (10 bytes)
 *
 * Heading reply, 6 bytes:
 *   pos  0    1         2        3    4       5
 *        any  hex 4096  hex 256  any  hex 16  hex 1
 * Digits are '0'..'9' and 'a'..'f' only; the value is the heading in tenths of a degree.
 *
 * ds_get: flush, query, 50 ms pause, then waits at most 100 ms more for the six bytes.
 * It returns the calibrated heading in whole degrees (also left in `retang`), or 9999 with
 * a message on standard error when the reply held a character that is not a digit
 * ("number encord error") or was short or missing (the line not open, a silent bridge);
 * `retang` is then left as it was.
 *
 * ds_thread publishes in velks.ds_ang the turn since it started (start heading minus present
 * heading, continued past +-180 and +-360), once per cycle, and ends with pthread_exit once
 * it finds velks.ds_stop at 1 after an update. A failed reading publishes nothing that cycle.
 *
 * The line raises no signal on input: no part of the robot handles SIGIO, whose default
 * action would end the program, so the line is not put into asynchronous mode.
 */
#ifndef ROBOT_COMPASS_LINK_H
#define ROBOT_COMPASS_LINK_H

#ifdef __cplusplus
extern "C" {
#endif

#define DS_CONFIG_COMMAND "* DM FB @21 w47_74_51_41 \r\n"
#define DS_QUERY_COMMAND "r@21 r2p\r\n"

enum {
    ds_reply_len = 6,
    ds_bad_reply = 9999,
    ds_pause_us = 50000,      /* after each query, and per tracker cycle */
    ds_reply_wait_ms = 100,   /* further wait for the reply after the pause */
};

/* The heading of a reply in tenths of a degree (0 .. 65535), or -1 when one of positions
 * 1, 2, 4, 5 is not a lower-case hexadecimal digit. */
int ds_decode_tenths(const unsigned char reply[6]);

/* Tenths to whole degrees: 0 to 4 tenths round down, 5 to 9 up; 360 becomes 0. */
int ds_tenths_to_degrees(int tenths);

/* The tracker's state: reference heading, last unwrapped difference, offset of whole turns. */
struct ds_tracker {
    int base;
    int prev;
    int offset;
    int has_base; /* 0: the next heading becomes the reference */
};

/* Takes heading as the reference: the turn is 0 there. */
void ds_track_start(struct ds_tracker *t, int heading);

/* One tracker update with a good heading; returns the value to publish: base - heading plus
 * the multiple of 360 that keeps it within 180 of the value before (of 0 at the first). A
 * tracker without a reference takes this heading as it. */
int ds_track_step(struct ds_tracker *t, int heading);

void ini_ds(void);
int ds_get(void);
void *ds_thread(void *arg);

#ifdef __cplusplus
}
#endif

#endif
