/*
 * A control program, in C, that ends in a chosen way while the robot drives, for the tests of
 * drive_stop_on_exit (drive/stop_on_exit.h):
 *
 *   stop_exit_child HOW [bare]      (ROBOT_DEV_DIR names the simulated robot's devices)
 *
 * It opens the motor driver lines, calls drive_stop_on_exit() (not with "bare"), sets the
 * wheel board's speeds to 30, starts a long straight run in a thread, and once the run has
 * been going for 0.6 s writes "ending T\n" on standard output (T: CLOCK_MONOTONIC in ns) and
 * ends by HOW:
 *   return        returns 0 from main
 *   exit          exit(3) from another thread
 *   sonar         sonar_read(1) with the ultrasonic line missing: the module's exit
 *   wheel         lolita('r') after removing the wheel board's device link: the module's exit
 *   int, term, hup, quit, segv, bus, abrt, fpe, ill
 *                 that signal, sent to the process (kill)
 *   null, trap, divide, mapped
 *                 a crash of its own: a write through a null pointer (SIGSEGV), a trap
 *                 instruction (SIGILL), an integer division by zero (SIGFPE), a read past the
 *                 end of a mapped empty file (SIGBUS)
 *   own           SIGTERM, whose handler the program installed itself before the call: it
 *                 writes "own handler\n" and ends with _exit(42)
 * Core dumps are switched off (RLIMIT_CORE 0).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "drive/drive_task.h"
#include "drive/motor_line.h"
#include "drive/stop_on_exit.h"
#include "line/device_path.h"
#include "sonar/sonar_read.h"
#include "state/robot_state.h"
#include "wheel/wheel_drive.h"
#include "wheel/wheel_port.h"

static void say(const char *text)
{
    ssize_t w = write(STDOUT_FILENO, text, strlen(text));
    (void)w;
}

static void own_handler(int sig)
{
    (void)sig;
    say("own handler\n");
    _exit(42);
}

static void *run(void *arg)
{
    (void)arg;
    drive_task('s', 3000, 1000);
    return NULL;
}

static void *exit_three(void *arg)
{
    (void)arg;
    exit(3);
}

static int signal_named(const char *how)
{
    static const struct {
        const char *name;
        int sig;
    } names[] = {{"int", SIGINT},   {"term", SIGTERM}, {"hup", SIGHUP}, {"quit", SIGQUIT}, {"segv", SIGSEGV},
                 {"bus", SIGBUS},   {"abrt", SIGABRT}, {"fpe", SIGFPE}, {"ill", SIGILL},   {"own", SIGTERM}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (strcmp(how, names[i].name) == 0)
            return names[i].sig;
    return 0;
}

static volatile int zero = 0, one = 1;

static int mapped_past_end(void)
{
    char name[] = "/tmp/stop_exit_child.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return 1;
    unlink(name);
    volatile const char *page = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
        return 1;
    return page[0]; /* the file is empty: SIGBUS */
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 64;
    const char *how = argv[1];
    const int bare = argc > 2 && strcmp(argv[2], "bare") == 0;
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (strcmp(how, "own") == 0) {
        struct sigaction own;
        memset(&own, 0, sizeof own);
        own.sa_handler = own_handler;
        sigemptyset(&own.sa_mask);
        sigaction(SIGTERM, &own, NULL);
    }

    char path[512];
    fd1 = motor_line_open(robot_device_path("/dev/motor_l", path, sizeof path), 5);
    fd2 = motor_line_open(robot_device_path("/dev/motor_r", path, sizeof path), 5);
    if (fd1 < 0 || fd2 < 0) {
        perror("motor driver line");
        return 65;
    }
    pthread_attr_init(&attr_motor);
    drive_trace_to(NULL);
    if (!bare && drive_stop_on_exit() != 0) {
        perror("drive_stop_on_exit");
        return 66;
    }
    motor_forward(30);
    pthread_t runner;
    pthread_create(&runner, NULL, run, NULL);
    pthread_detach(runner); /* never joined: it runs until the process ends */
    usleep(600000);

    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    snprintf(line, sizeof line, "ending %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    say(line);

    const int sig = signal_named(how);
    if (sig != 0) {
        kill(getpid(), sig);
        sleep(5);
        return 70;
    }
    if (strcmp(how, "return") == 0)
        return 0;
    if (strcmp(how, "exit") == 0) {
        pthread_t ender;
        pthread_create(&ender, NULL, exit_three, NULL);
        pthread_join(ender, NULL); /* never returns: the process ends first */
        return 71;
    }
    if (strcmp(how, "sonar") == 0) {
        sonar_read(1);
        return 72;
    }
    if (strcmp(how, "wheel") == 0) {
        unlink(robot_device_path("/dev/velkS0", path, sizeof path));
        lolita('r');
        return 73;
    }
    if (strcmp(how, "null") == 0)
        *(volatile int *)(uintptr_t)zero = 1;
    if (strcmp(how, "trap") == 0)
        __builtin_trap();
    if (strcmp(how, "divide") == 0)
        return one / zero;
    if (strcmp(how, "mapped") == 0)
        return mapped_past_end();
    return 64;
}
