/*
 * The recorder: with ROBOT_BYTES=FILE in its environment, a program that links the modules
 * writes every chunk of bytes they move to and from the robot's devices into FILE, in the
 * byte log format of bytes/byte_log_format.h (header line, then one line per chunk; T_MS from
 * CLOCK_MONOTONIC since the recording started).
 *
 *   ROBOT_BYTES=/tmp/run.bytes ./control
 *
 * Every module calls robot_bytes_note at each read and write on a device. Without the
 * variable nothing is started, no file is made, and a call costs one load of a flag.
 *
 * Recording never holds up the robot: a call copies the chunk into a fixed ring of
 * robot_bytes_ring_lines lines (static, no allocation) without a lock or a wait, and a
 * thread of the recorder writes the ring to the file every robot_bytes_write_ms. Should the
 * ring be full (the file fell that far behind), the line is left out and counted, and a line
 * "# N lines lost" stands in the file where they were missing. A chunk longer than
 * robot_bytes_line_bytes takes several lines.
 *
 * The recording starts before main (the file is made or emptied then; one that cannot be
 * opened is named on standard error and nothing is recorded) and ends at exit, normal or
 * through exit() from a module, when what is left in the ring is written (bounded: the writer
 * gets robot_bytes_final_wait_ms). A process ended by a signal it does not handle loses what
 * the writer had not yet taken, at most the last robot_bytes_write_ms; a handler that ends
 * the process itself calls robot_bytes_settle first (drive_stop_on_exit's handler does). ROBOT_BYTES is taken
 * out of the environment when the recording starts, so a program this one starts does not
 * write over the file; give it a variable of its own to record it too.
 */
#ifndef ROBOT_BYTE_RECORD_H
#define ROBOT_BYTE_RECORD_H

#include "bytes/byte_log_format.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    robot_bytes_ring_lines = 4096,
    robot_bytes_line_bytes = 40,
    robot_bytes_write_ms = 20,
    robot_bytes_final_wait_ms = 1000,
};

/* Records n bytes (none for n <= 0) that went to (robot_bytes_to_device) or came from
 * (robot_bytes_from_device) a device of enum robot_bytes_device. Never waits; any thread. */
void robot_bytes_note(int device, char dir, const void *bytes, long n);

/* As robot_bytes_note, for a motor driver line: motor_l when fd is fd1, motor_r when it is
 * fd2, motor_fdN otherwise. */
void robot_bytes_note_motor(int fd, char dir, const void *bytes, long n);

/* Starts recording into path (made or emptied), as ROBOT_BYTES does, with program's name in
 * the header (NULL: this program's). 0, or -1 with errno set when recording is on already
 * (EBUSY) or the file cannot be opened. */
int robot_bytes_start(const char *path, const char *program);

/* Ends the recording: writes what the ring holds (waiting at most robot_bytes_final_wait_ms
 * for the writer) and closes the file. Nothing when not recording. */
void robot_bytes_stop(void);

/* Waits at most wait_ms (in steps of 1 ms) until the writer has put every line recorded before
 * the call into the file: for a signal handler that is about to end the process without the
 * exit that writes the rest. 0 when they are in (or nothing is recorded), -1 when the wait ran
 * out. Takes no lock and allocates nothing; safe in a signal handler. */
int robot_bytes_settle(int wait_ms);

/* 1 while recording, else 0. */
int robot_bytes_recording(void);

#ifdef __cplusplus
}
#endif

#endif
