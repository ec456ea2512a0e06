/*
 * The modules' bounded waits on a silent device, timed: run under robot_sim with the device
 * silent, it makes COUNT waits of one kind and prints
 *     KIND simulated_ms real_ms
 * simulated on the process's monotonic clock (the one a scaled clock scales), real on the
 * kernel's, read past any preloaded clock library.
 *
 *   wait_probe motor COUNT    motor driver exchanges on $ROBOT_DEV_DIR/motor_l, set up with a
 *                             read bound of 2 tenths (motor_line_open): each waits 200 ms
 *   wait_probe byte COUNT     byte reads on $ROBOT_DEV_DIR/ttyS0 (get_serial_char): 50 ms each
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "drive/drive_packet.h"
#include "drive/motor_line.h"
#include "line/device_path.h"
#include "line/line_util.h"
#include "state/robot_state.h"

static double simulated_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double real_ms(void)
{
#ifdef SYS_clock_gettime64
    struct {
        long long sec, nsec;
    } t;
    syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &t);
#else
    struct {
        long sec, nsec;
    } t;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
#endif
    return t.sec * 1e3 + t.nsec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: wait_probe motor|byte COUNT\n");
        return 2;
    }
    const int count = atoi(argv[2]);
    char path[256];
    int fd;
    const int motor = strcmp(argv[1], "motor") == 0;
    if (motor) {
        fd = motor_line_open(robot_device_path("/dev/motor_l", path, sizeof path), 2);
    } else {
        struct termios saved;
        fd = open(robot_device_path("/dev/ttyS0", path, sizeof path), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            set_serial_port(fd, &saved);
    }
    if (fd < 0) {
        perror(path);
        return 1;
    }
    const double sim0 = simulated_ms(), real0 = real_ms();
    int timed_out = 0;
    for (int i = 0; i < count; ++i) {
        if (motor) {
            struct motor_exchange e;
            motor_send_clear_packet(fd);
            motor_last_exchange(&e);
            timed_out += e.waited_out;
        } else {
            get_serial_char(fd);
            timed_out += uss_read_err;
        }
    }
    printf("%s %.1f %.1f %d\n", argv[1], simulated_ms() - sim0, real_ms() - real0, timed_out);
    return 0;
}
