// The one definition of every shared variable; all start at zero.
#include "state/robot_state.h"

extern "C" {

// 0 is itself a valid descriptor number, so a zero here does not tell whether a line is open.
int fd0, fd1, fd2, fd3, fd4, fd5, fd6;

// Statically initialised, so no init call has to precede the first lock.
pthread_mutex_t mutex_motor = PTHREAD_MUTEX_INITIALIZER;
pthread_t motor_task;
// Zero-filled storage is not a ready attribute object; pthread_attr_init must run before it is
// used.
pthread_attr_t attr_motor;
int mtask_flag;

pthread_t uss_task, ds_task, irs_ts_ws_task, irs_code_task, lolita_task;
pthread_attr_t attr_uss, attr_irs_ts_ws;
struct sched_param sched_param;

struct sensor_record sensor;
int retang;
int uss_read_err;
int uss_stop;
struct velks_record velks;
int ds_read_ok, ds_fail_run;
float ang;
// Until this is set nonzero, beep() plays nothing.
int beep_speed;

int motor_resp, motor_read_err, motor_err_cnt;
int motor_speed_r, motor_speed_l;
char motor_dir_r, motor_dir_l;
char motor_dis_r, motor_dis_l;
int lolita_r, lolita_l;

// C linkage keeps these short names unmangled, so another global definition of delay or key in the
// same program would collide at link time.
int flag, num1, num2, target, uss, ball, ml, mr;
void *TextSurface, *gScreenSurface, *FontFile;
int ev, key, empty, response, loop, delay, iriguti, uss_data, uss12, return_dist;
int target_code, irs, ts, ws, irs_flag, ts_flag, ws_flag, ctl, cor_ang, sdl;
int correct_ang, nonloop_ang, stdrot_r, stdrot_l, rot_exit, stddis, directDB;
int loop_num, ksmdis, ksmstddis, angle_temp, angleset, turning, turning_s, baseang;
int running, collecting, collecting2, collecting2_step, forward, forward_s;
int forward_cnt, forward_cnt_old, basedis_r, basedis_l, position, position_taihi;
int temp, ignsel, ts4cnt, ts4cnt2, colflag, clearflag, ignws, allow_ws;
int rota_uss2, rota_uss3, step_cnt, step_old, step_cnt_r, step_old_r, step_cnt_l;
int step_old_l, step_katamuki, step_flag, step_angle, act_normal_speed, turn_old;
int turn_cnt;
}
