/*
 * example_control: a small robot control program in C, the model to copy for a strategy.
 *
 * The robot drives straight ahead until the front ultrasonic sensor (channel 1) sees a wall
 * closer than wall_range, turns a quarter to the left (checked and corrected by the compass
 * while the compass answers), takes a still with the camera and counts the seesaw-coloured
 * pixels in it, plays a short tune and ends.
 *
 * A front range of -1 (or none yet) is blindness: the wheels are stopped, a line on standard
 * error says so, and the run goes on only once the sensor sees again; blind for blind_limit_ms
 * (3 s), the program gives up. A compass that has failed (ds_read_ok 0) is not turned by: the
 * quarter turn is left to the wheels, with a line on standard error.
 *
 *   example_control            (on the robot, or: robot_sim -- example_control)
 *
 * It prints one line per step on standard output; the motion trace goes nowhere. The still
 * is ./image/seesaw.jpg (./image is made when missing). Exit status 0; 1 when a motor driver
 * line does not open, a motion does not end as planned (the turn not done: stopped early, off
 * target, failed on a motor driver or refused), the run ends without a wall coming in range,
 * the front sensor stays blind, the camera gives no still or a sensor thread does not stop: a
 * line on standard error says which. However it ends, the wheels are told to stop first
 * (drive/stop_on_exit.h).
 */
#define _GNU_SOURCE /* pthread_timedjoin_np */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "compass/compass_link.h"
#include "drive/drive_task.h"
#include "drive/motor_line.h"
#include "drive/stop_on_exit.h"
#include "line/device_path.h"
#include "sonar/sonar_mean.h"
#include "sound/tone.h"
#include "state/robot_state.h"
#include "vision/frame_grab.h"
#ifdef EXAMPLE_HAVE_SEESAW
#include "vision/seesaw_count.h"
#endif

/* Values other threads write or read (state/robot_state.h) are read and written whole. */
#define LOAD(v) __atomic_load_n(&(v), __ATOMIC_SEQ_CST)
#define STORE(v, x) __atomic_store_n(&(v), (x), __ATOMIC_SEQ_CST)

enum {
    wall_range = 600,      /* front range value (about mm + 20) at which the run stops */
    run_mm = 3000,         /* the run: at most 3 m ahead ... */
    run_time = 2000,       /* ... in 20 s (hundredths of a second): about 150 mm/s */
    poll_us = 100000,      /* the front range is looked at every 100 ms */
    stop_wait_s = 2,       /* how long a sensor thread may take to stop */
    blind_limit_ms = 3000, /* the longest the front sensor may stay blind before the run is given up */
    turn_slack = 8,        /* degrees the compass may differ from the quarter turn unchecked ... */
    turn_trust = 45,       /* ... and the most it may differ for the turn to be corrected by it */
    compass_corrections = 2,
    compass_settle_us = 300000, /* a few compass readings after a turn */
};

static const char *still_path = "./image/seesaw.jpg";

/* The run ahead, in a thread of its own so that this thread can watch the range meanwhile. */
static int run_result;
static int run_over;
static int run_leg_mm;

static void *run_ahead(void *arg)
{
    (void)arg;
    const int mm = LOAD(run_leg_mm);
    STORE(run_result, drive_task('s', mm, mm * run_time / run_mm > 0 ? mm * run_time / run_mm : 1));
    STORE(run_over, 1);
    return NULL;
}

/* How a motion that did not do what it was asked ended, for the line on standard error. */
static const char *how_it_ended(const struct drive_result *r)
{
    if (r->cancelled)
        return "cancelled";
    if (r->stopped_early)
        return "stopped early";
    return r->done ? "done" : "off target";
}

/* Whether a motion ended as planned: with its wheels at rest on their targets (done), or, for
 * the run ahead, cancelled on sight of the wall or on going blind. Anything else ends the
 * program, with a line on standard error that says how the motion ended and where the wheels
 * came to rest. */
static int motion_ok(const char *what, int result, int cancel_planned)
{
    struct drive_result r;
    drive_last_result(&r);
    if (result < 0 || r.fault != 0) {
        fprintf(stderr, "example_control: %s failed: %s\n", what, result < 0 ? "refused" : r.fault_text);
        return 0;
    }
    if (cancel_planned ? r.cancelled : r.done)
        return 1;
    fprintf(stderr, "example_control: %s %s: left %d mm of %d, right %d mm of %d\n", what, how_it_ended(&r),
            r.xl, r.target_l, r.xr, r.target_r);
    return 0;
}

/* A range the strategy can steer by: -1 (the query failed) and 0 (no reading yet) are not. */
static int sees(int range)
{
    return range > 0;
}

/* With the wheels stopped, waits until the front sensor sees. 0 when it stays blind for
 * blind_limit_ms. */
static int wait_to_see(void)
{
    int front = LOAD(sensor.uss1);
    if (sees(front))
        return 1;
    fprintf(stderr, "example_control: front range %d: blind, the wheels stay stopped until it sees again\n",
            front);
    for (int waited_ms = 0; waited_ms < blind_limit_ms; waited_ms += poll_us / 1000) {
        usleep(poll_us);
        front = LOAD(sensor.uss1);
        if (sees(front)) {
            printf("front range %d: seeing again\n", front);
            return 1;
        }
    }
    fprintf(stderr, "example_control: the front sensor stayed blind for %d ms: giving up\n", blind_limit_ms);
    return 0;
}

/* One leg of the run, mm ahead, watched from this thread: cancelled when the wall comes in
 * range (*wall set) or the front sensor goes blind. 0 when the motion went wrong. */
static int run_leg(int mm, int *wall, int *driven_mm)
{
    STORE(run_leg_mm, mm);
    STORE(run_over, 0);
    pthread_t runner;
    if (pthread_create(&runner, NULL, run_ahead, NULL) != 0) {
        fprintf(stderr, "example_control: cannot start the run ahead\n");
        return 0;
    }
    int stop = 0;
    while (!LOAD(run_over)) {
        const int front = LOAD(sensor.uss1); /* 0: no reading yet, -1: failed, 99999: nothing in range */
        if (!sees(front))
            stop = 1; /* blind: no further on */
        else if (front < wall_range)
            stop = *wall = 1;
        if (stop)
            drive_cancel(); /* asked again next time round should the run not have begun */
        usleep(poll_us);
    }
    pthread_join(runner, NULL);
    struct drive_result r;
    drive_last_result(&r);
    *driven_mm += (r.xl + r.xr) / 2;
    if (LOAD(run_result) == 0 && r.fault == 0)
        return 1; /* it ran its whole way, or stopped early: drive_to_wall says which */
    return motion_ok("run ahead", LOAD(run_result), 1);
}

/* Drives ahead until the wall is closer than wall_range, stopping while the front sensor is
 * blind. 0 when that went wrong. */
static int drive_to_wall(void)
{
    int driven_mm = 0;
    for (;;) {
        if (!wait_to_see())
            return 0;
        int front = LOAD(sensor.uss1);
        if (front < wall_range) {
            printf("wall ahead: stopped at front range %d\n", front);
            return 1;
        }
        if (driven_mm >= run_mm) {
            fprintf(stderr, "example_control: the run ended before a wall came in range (front range %d)\n",
                    front);
            return 0;
        }
        printf("front range %d: driving ahead\n", front);
        int wall = 0;
        if (!run_leg(run_mm - driven_mm, &wall, &driven_mm))
            return 0;
        front = LOAD(sensor.uss1);
        if (wall) {
            printf("wall ahead: stopped at front range %d\n", front);
            return 1;
        }
        if (LOAD(run_result) != 1) {
            struct drive_result r;
            drive_last_result(&r);
            fprintf(stderr,
                    "example_control: the run ended before a wall came in range (front range %d): %s\n",
                    front, how_it_ended(&r));
            return 0;
        }
        /* Cancelled while blind: wait to see, then drive on for the rest. */
    }
}

/* Whether the compass tracker's last reading was good: ds_ang can be steered by. */
static int compass_ok(void)
{
    return LOAD(ds_read_ok) == 1;
}

/* The quarter turn to the left by the wheels, then checked by the compass while it answers:
 * up to compass_corrections turns by the compass bring it within turn_slack. 0 when a motion
 * went wrong, or the compass, answering, finds the turn still off by more than turn_slack
 * after them, or off by more than turn_trust (too far to be turned by it). */
static int quarter_turn(void)
{
    const int compass_before = compass_ok();
    const int before = LOAD(velks.ds_ang);
    if (!motion_ok("quarter turn", drive_task('r', 90, 200), 0))
        return 0;
    for (int corrections = 0;; ++corrections) {
        usleep(compass_settle_us);
        if (!compass_before || !compass_ok()) {
            fprintf(
                stderr,
                "example_control: compass failed (%d readings in a row): the turn is left to the wheels\n",
                LOAD(ds_fail_run));
            printf("turned left by the wheels alone\n");
            return 1;
        }
        const int turned = LOAD(velks.ds_ang) - before;
        const int off = 90 - turned;
        if (abs(off) <= turn_slack) {
            printf("turned left: compass turn %d degrees\n", turned);
            return 1;
        }
        if (abs(off) > turn_trust || corrections == compass_corrections) {
            fprintf(stderr,
                    "example_control: the compass says the quarter turn went %d degrees: not as planned\n",
                    turned);
            return 0;
        }
        printf("compass turn %d degrees: correcting by %d\n", turned, off);
        if (!motion_ok("turn correction", drive_task('r', off, 100), 0))
            return 0;
    }
}

/* Takes a still and counts the seesaw's pixels in it. 0 when the camera gave no still. */
static int look_for_seesaw(void)
{
    mkdir("./image", 0755); /* already there is fine: the capture tells */
    const int status = frame_grab_checked(still_path, 160, 120);
    if (status != 0) {
        fprintf(stderr, "example_control: the camera gave no still (capture status %d)\n", status);
        return 0;
    }
#ifdef EXAMPLE_HAVE_SEESAW
    const int pixels = seesaw_count(still_path);
    if (pixels < 0)
        return 0;
    printf("seesaw pixels in view: %d\n", pixels);
#else
    printf("still in %s; seesaw analysis not built (no OpenCV), skipped\n", still_path);
#endif
    return 1;
}

/* The strategy: everything between starting the sensors and stopping them. */
static int strategy(void)
{
    if (!drive_to_wall())
        return 1;
    if (!quarter_turn())
        return 1;
    if (!look_for_seesaw())
        return 1;
    beep_speed = 1; /* a tone of length L lasts L * 10 ms */
    beep(72, 15);   /* C, E, G: the run is over */
    beep(76, 15);
    beep(79, 30);
    printf("tune played\n");
    return 0;
}

/* Asks a sensor thread to stop and waits for it, at most stop_wait_s. */
static int join_within(pthread_t thread, const char *name)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += stop_wait_s;
    if (pthread_timedjoin_np(thread, NULL, &deadline) != 0) {
        fprintf(stderr, "example_control: the %s did not stop\n", name);
        return 0;
    }
    return 1;
}

int main(void)
{
    char path[256];
    const char *left = robot_device_path("/dev/motor_l", path, sizeof path);
    fd1 = motor_line_open(left, 5); /* a silent driver costs an exchange 0.5 s */
    if (fd1 < 0) {
        fprintf(stderr, "example_control: cannot open motor driver line %s: %s\n", left, strerror(errno));
        return 1;
    }
    const char *right = robot_device_path("/dev/motor_r", path, sizeof path);
    fd2 = motor_line_open(right, 5);
    if (fd2 < 0) {
        fprintf(stderr, "example_control: cannot open motor driver line %s: %s\n", right, strerror(errno));
        close(fd1);
        return 1;
    }
    pthread_attr_init(&attr_motor);
    /* However the program ends (exit, a module's own exit, a signal, a crash), both motor
     * drivers and the wheel board are told to stop first. */
    if (drive_stop_on_exit() != 0)
        perror("example_control: drive_stop_on_exit");
    drive_trace_to(NULL); /* only this program's own lines on standard output */
    setvbuf(stdout, NULL, _IOLBF, 0);

    /* The ranges ahead, left and right; the compass tracker sets up its line itself. */
    if (pthread_create(&uss_task, NULL, uss_thread, NULL) != 0 ||
        pthread_create(&ds_task, NULL, ds_thread, NULL) != 0) {
        fprintf(stderr, "example_control: cannot start the sensor threads\n");
        return 1;
    }
    usleep(300000); /* the first ranges and the compass reference */

    int status = strategy();

    STORE(uss_stop, 1);
    STORE(velks.ds_stop, 1);
    const int uss_stopped = join_within(uss_task, "ultrasonic polling");
    const int ds_stopped = join_within(ds_task, "compass tracker");
    if (!uss_stopped || !ds_stopped)
        status = 1;
    close(fd1);
    close(fd2);
    fd1 = fd2 = -1; /* closed: nothing for the stop on exit to send on */
    if (status == 0)
        printf("done\n");
    return status;
}
