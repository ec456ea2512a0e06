/*
 * example_control: a small robot control program in C, the model to copy for a strategy.
 *
 * The robot drives straight ahead until the front ultrasonic sensor (channel 1) sees a wall
 * closer than wall_range, turns a quarter to the left, takes a still with the camera and
 * counts the seesaw-coloured pixels in it, plays a short tune and ends.
 *
 *   example_control            (on the robot, or: robot_sim -- example_control)
 *
 * It prints one line per step on standard output; the motion trace goes nowhere. The still
 * is ./image/seesaw.jpg (./image is made when missing). Exit status 0; 1 when a motor driver
 * line does not open, a motion does not end as planned (the turn not done: stopped early, off
 * target, failed on a motor driver or refused), the run ends without a wall coming in range,
 * the camera gives no still or a sensor thread does not stop: a line on standard error says
 * which. However it ends, the wheels are told to stop first (drive/stop_on_exit.h).
 */
#define _GNU_SOURCE /* pthread_timedjoin_np */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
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
    wall_range = 600, /* front range value (about mm + 20) at which the run stops */
    run_mm = 3000,    /* the run: at most 3 m ahead ... */
    run_time = 2000,  /* ... in 20 s (hundredths of a second): about 150 mm/s */
    poll_us = 100000, /* the front range is looked at every 100 ms */
    stop_wait_s = 2,  /* how long a sensor thread may take to stop */
};

static const char *still_path = "./image/seesaw.jpg";

/* The run ahead, in a thread of its own so that this thread can watch the range meanwhile. */
static int run_result;
static int run_over;

static void *run_ahead(void *arg)
{
    (void)arg;
    STORE(run_result, drive_task('s', run_mm, run_time));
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
 * the run ahead, cancelled on sight of the wall. Anything else ends the program, with a line
 * on standard error that says how the motion ended and where the wheels came to rest. */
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

/* Drives ahead until the wall is closer than wall_range. 0 when that went wrong. */
static int drive_to_wall(void)
{
    pthread_t runner;
    if (pthread_create(&runner, NULL, run_ahead, NULL) != 0) {
        fprintf(stderr, "example_control: cannot start the run ahead\n");
        return 0;
    }
    int front = 0;
    while (!LOAD(run_over)) {
        front = LOAD(sensor.uss1); /* 0: no reading yet, -1: failed, 99999: nothing in range */
        if (front > 0 && front < wall_range)
            drive_cancel(); /* asked again next time round should the run not have begun */
        usleep(poll_us);
    }
    pthread_join(runner, NULL);
    front = LOAD(sensor.uss1);
    struct drive_result r;
    drive_last_result(&r);
    if (run_result == 0 && r.fault == 0) {
        fprintf(stderr, "example_control: the run ended before a wall came in range (front range %d): %s\n",
                front, how_it_ended(&r));
        return 0;
    }
    if (!motion_ok("run ahead", run_result, 1))
        return 0;
    printf("wall ahead: stopped at front range %d\n", front);
    return 1;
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
    printf("front range %d: driving ahead\n", LOAD(sensor.uss1));
    if (!drive_to_wall())
        return 1;
    if (!motion_ok("quarter turn", drive_task('r', 90, 200), 0))
        return 1;
    printf("turned left: compass turn %d degrees\n", LOAD(velks.ds_ang));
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
