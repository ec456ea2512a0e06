/*
 * Compass bridge line "/dev/ttyS1": its set-up and the heading query exchange.
 *
 * Line settings (the record is cleared first, every field not named is 0):
 *   c_cflag B19200|CS8|CREAD|CLOCAL   c_iflag as the caller gives it   c_oflag 0   c_lflag 0
 *   c_cc all 0, then VMIN 6, VTIME 0
 * The robot's line (ini_ds) takes IGNPAR alone, so carriage returns pass.
 *
 * Commands, sent as written without a terminating zero byte:
 *   configuration  "* DM FB @21 w47_74_51_41 \r\n"  (27 bytes, no answer is read)
 *   heading query  "r@21 r2p\r\n"                  (10 bytes), answered by the six-byte
 *                                                  reply of compass_reply.h
 *
 * ini_ds opens and sets up the robot's compass line once for the life of the process and
 * sends the configuration; a line that does not open says "couldn't open fd5 \n" on standard
 * error and stays closed.
 *
 * ds_get: flush, query, 50 ms pause, then waits at most 100 ms more for the six bytes.
 * It returns the calibrated heading in whole degrees (also left in `retang`), or 9999 with
 * a message on standard error when the reply held a character that is not a digit
 * ("number encord error") or was short or missing (the line not open, a silent bridge);
 * `retang` is then left as it was. After every query it sets the health values of
 * state/robot_state.h: `ds_read_ok` 1 and `ds_fail_run` 0 for a heading, `ds_read_ok` 0 and
 * `ds_fail_run` one more for a failed query. One thread at a time.
 *
 * The line raises no signal on input: no part of the robot handles SIGIO, whose default
 * action would end the program, so the line is not put into asynchronous mode.
 */
#ifndef ROBOT_COMPASS_LINE_H
#define ROBOT_COMPASS_LINE_H

#include <termios.h>

#include "compass/compass_reply.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DS_CONFIG_COMMAND "* DM FB @21 w47_74_51_41 \r\n"
#define DS_QUERY_COMMAND "r@21 r2p\r\n"

enum {
    ds_pause_us = 50000,    /* after each query, and per tracker cycle */
    ds_reply_wait_ms = 100, /* further wait for the reply after the pause */
};

/* A compass line: its handle (negative while not open), the settings it had before set-up
 * (kept, never given back) and the settings applied. */
struct ds_line {
    int fd;
    struct termios oldtio;
    struct termios newtio;
};

/* Opens "/dev/ttyS1" into line->fd (read and write, not the controlling terminal, reads that
 * never block), keeps its settings in line->oldtio, discards pending input, applies the line
 * settings above with input flags `iflag`, and sends `command` (NUL-terminated) in one write.
 * Returns the write's result. A line that does not open gets `open_error` written to
 * standard error as it is (no line end added), is left negative, and gives -1. */
int ds_line_set_up(struct ds_line *line, tcflag_t iflag, const char *command, const char *open_error);

/* Discards pending input on fd, sends the heading query, pauses pause_us, then waits at most
 * wait_ms more for the ds_reply_len reply bytes. Returns the count read into reply: short when
 * the wait ran out (0 for a line that is not open). */
int ds_line_query(int fd, unsigned char reply[ds_reply_len], unsigned pause_us, int wait_ms);

/* Says on standard error that only `got` of the reply's bytes came. */
void ds_line_report_short(int got);

void ini_ds(void);
int ds_get(void);

#ifdef __cplusplus
}
#endif

#endif
