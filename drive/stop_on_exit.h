/*
 * Stopping the wheels when the robot control program ends. Neither the motor drivers nor the
 * wheel board stop on their own: a program that ends while its last request was a speed
 * leaves the robot driving at it. drive_stop_on_exit() arranges that, whatever way the
 * process ends,
 *   - a normal exit: return from main, or exit() from any thread, also a module's own
 *     process-ending exit (the ultrasonic line or the wheel board cannot be opened);
 *   - SIGINT, SIGTERM, SIGHUP, SIGQUIT;
 *   - a crash: SIGSEGV, SIGBUS, SIGABRT (abort()), SIGFPE, SIGILL;
 * both motor drivers are sent a speed 0 control request and then their stop request, and the
 * wheel board a zero speed for both wheels, before it ends. The motion in progress, if any,
 * is cancelled (drive_cancel). Then the process ends as that exit or signal would have ended
 * it without this: the same exit status, the signal taken again with its default action, so
 * a shell sees the same status and a crash leaves the same core dump.
 *
 * The requests are written with async-signal-safe calls only (write, read, poll, open, close,
 * tcflush, fstat), right away: each driver hears its speed 0 within a millisecond or so of the
 * end. The wait for the drivers' acknowledges is bounded: at most stop_ack_wait_ms for the
 * speed 0 (the stop request follows once both are in, or after that), and as long again for
 * the stop request, so the process ends within about 0.1 s even when a driver is silent. The
 * wheel board gets the bytes 1, 0, 2, 0 twice over one open (the second time puts the board
 * back in step should the end have cut another thread's speed command in half; it ignores a
 * stray 0); a board that does not open is skipped.
 *
 * Which lines: fd1 and fd2 as they are when the program ends. Each must be open, and either
 * be the same device that fd1 (fd2) was when drive_stop_on_exit() was last called, or, if it
 * was not open then, a terminal above the standard streams. So call it once the lines are
 * open (or again after opening them anew), and set fd1 and fd2 to -1 when you close them.
 * The wheel board is "/dev/velkS0" as robot_device_path (line/device_path.h) gives it at the
 * call.
 *
 * Handlers the program installed itself keep working: a signal whose handler the program set
 * before the call stops the wheels, then goes to that handler (called directly, with the
 * signal's information when it was installed with SA_SIGINFO), and the process goes on or
 * ends as that handler decides; the handler runs with this module's signal mask, not its
 * own. A signal the program ignores (SIG_IGN) stays ignored. Install your own handlers before
 * the call, or call it again afterwards (a handler installed after it replaces its own, and a
 * new call chains to it). Ends the process without stopping the wheels: _exit(), quick_exit(),
 * SIGKILL, a power cut.
 *
 * While the program records its device bytes (ROBOT_BYTES, bytes/byte_record.h), a signal's
 * stop also waits, at most 50 ms, until the recording's file holds it.
 *
 * Opt-in; call it from one thread, before other threads may end the process. Returns 0, or -1
 * with errno set when a handler could not be installed (those installed stay).
 */
#ifndef ROBOT_STOP_ON_EXIT_H
#define ROBOT_STOP_ON_EXIT_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    stop_ack_wait_ms = 50, /* longest wait for each round of the drivers' acknowledges */
};

int drive_stop_on_exit(void);

#ifdef __cplusplus
}
#endif

#endif
