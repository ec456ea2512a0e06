/*
 * Shared robot state: the process-wide variables through which the device modules and the
 * robot control program's strategy layer meet. Every variable is defined once, in
 * robot_state.cpp, and starts at zero; the motor lock starts unlocked.
 *
 * Values one thread writes and another reads without a lock (the three ranges in `sensor`,
 * `velks.ds_ang`, `velks.ds_stop`, `ds_read_ok`, `ds_fail_run`, `uss_stop`, `mtask_flag`,
 * `retang`) are single 32-bit values written whole. C++ code of this system touches them through shared_access.hpp; C
 * code uses __atomic_load_n and __atomic_store_n (GCC, Clang) with __ATOMIC_SEQ_CST.
 *
 * Usable from C and from C++.
 */
#ifndef ROBOT_STATE_H
#define ROBOT_STATE_H

#include <pthread.h>
#include <sched.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Line handles. fd0: ultrasonic line (open only during a query); fd1: left motor driver;
 * fd2: right motor driver (both opened by the robot control program); fd5: compass line
 * (the compass code keeps its own handle of that name); fd3, fd4, fd6: unused. */
extern int fd0, fd1, fd2, fd3, fd4, fd5, fd6;

/* Motion task control. Every exchange on fd1 or fd2 is made holding mutex_motor. */
extern pthread_mutex_t mutex_motor;
extern pthread_t motor_task;
extern pthread_attr_t attr_motor;
extern int mtask_flag; /* 0 while a move runs, 1 once its task has finished */

/* Thread handles and attributes of the strategy layer. */
extern pthread_t uss_task, ds_task, irs_ts_ws_task, irs_code_task, lolita_task;
extern pthread_attr_t attr_uss, attr_irs_ts_ws;
extern struct sched_param sched_param;

/* Ultrasonic ranges: uss1..uss3 are the latest ranges of channels 1, 2 and 3; the further
 * fields belong to the strategy layer. */
struct sensor_record {
    int uss1;
    int uss2;
    int uss3;
    int spare[5];
};
extern struct sensor_record sensor;

extern int retang;       /* compass heading, whole degrees */
extern int uss_read_err; /* 1 when the last ultrasonic byte read timed out */
extern int uss_stop;     /* 1 asks the ultrasonic polling task to end; it never clears it */

/* The state record. ang_base, ang_now, ds_ang and ds_stop are used by the device modules. */
struct velks_record {
    float ang_base; /* heading a turn is measured from, degrees */
    float ang_now;  /* present heading, degrees */
    int ds_ang;     /* turn since the compass tracker started, degrees, not wrapped */
    int ds_stop;    /* 1 asks the compass tracker to end */
    int spare[8];
};
extern struct velks_record velks;

/* Compass health, beside velks.ds_ang: written by ds_get after every heading query (so by the
 * compass tracker once per cycle). When the last query failed, ds_ang and retang still hold
 * what the last good reading gave, ds_fail_run queries ago. */
extern int ds_read_ok;  /* 1 when the last heading query gave a heading; 0 when it failed, and
                           before the first */
extern int ds_fail_run; /* heading queries failed in a row since the last good one */

extern float ang;      /* turn angle as the last heading turn step computed it */
extern int beep_speed; /* tempo divisor of single tones; set nonzero before the first */

/* Wheel board. */
extern int motor_resp;                   /* last byte read from the board, 0..255 (0 after a time-out) */
extern int motor_read_err;               /* 1 when the last board byte read timed out */
extern int motor_err_cnt;                /* failed encoder query attempts since start; never reset */
extern int motor_speed_r, motor_speed_l; /* signed speed last sent, -128..127 */
extern char motor_dir_r, motor_dir_l;    /* direction letter last sent */
extern char motor_dis_r, motor_dis_l;    /* last of 'f', 'r', 'b' sent */
extern int lolita_r, lolita_l;           /* encoder counts of wheelmon's latest query */

/* Further variables of the strategy layer; no device module reads or writes them. */
extern int flag, num1, num2, target, uss, ball, ml, mr;
extern void *TextSurface, *gScreenSurface, *FontFile;
extern int ev, key, empty, response, loop, delay, iriguti, uss_data, uss12, return_dist;
extern int target_code, irs, ts, ws, irs_flag, ts_flag, ws_flag, ctl, cor_ang, sdl;
extern int correct_ang, nonloop_ang, stdrot_r, stdrot_l, rot_exit, stddis, directDB;
extern int loop_num, ksmdis, ksmstddis, angle_temp, angleset, turning, turning_s, baseang;
extern int running, collecting, collecting2, collecting2_step, forward, forward_s;
extern int forward_cnt, forward_cnt_old, basedis_r, basedis_l, position, position_taihi;
extern int temp, ignsel, ts4cnt, ts4cnt2, colflag, clearflag, ignws, allow_ws;
extern int rota_uss2, rota_uss3, step_cnt, step_old, step_cnt_r, step_old_r, step_cnt_l;
extern int step_old_l, step_katamuki, step_flag, step_angle, act_normal_speed, turn_old;
extern int turn_cnt;

#ifdef __cplusplus
}
#endif

#endif
