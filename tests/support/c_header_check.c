/* Compiled as C: a control program written in C includes every public header unchanged and
 * calls the modules' operations. */
#include "compass/compass_link.h"
#include "compass/heading_map.h"
#include "drive/drive_packet.h"
#include "drive/drive_step.h"
#include "drive/drive_task.h"
#include "drive/fault_text.h"
#include "drive/motor_line.h"
#include "drive/motor_status.h"
#include "drive/stop_on_exit.h"
#include "line/device_path.h"
#include "line/line_util.h"
#include "sonar/sonar_mean.h"
#include "sonar/sonar_range.h"
#include "sonar/sonar_read.h"
#include "sound/tone.h"
#include "sound/tone_values.h"
#include "state/robot_geometry.h"
#include "state/robot_state.h"
#include "vision/frame_grab.h"
#include "wheel/wheel_count.h"
#include "wheel/wheel_drive.h"
#include "wheel/wheel_port.h"

/* Compiling is the check: the sum in the return statement puts the calls into one C expression, so
   a declaration that C cannot parse or a result that does not convert to a number stops the build. */
int c_header_check(void)
{
    struct drive_result r;
    /* The struct keyword is written out because C, unlike C++, does not make a tag a type name by
       itself. */
    struct ds_tracker t = {0, 0, 0, 0};
    struct sonar_tally s = {0, 0, 0, 0};
    unsigned char b;
    unsigned short w;
    int count;

    motor_forward(0);
    /* stdout is used without including stdio.h here, so one of the headers above has to bring it
       in. */
    drive_trace_to(stdout);
    drive_last_result(&r);
    sonar_tally_add(&s, sonar_read(1));
    frame_grab("./image/seesaw.jpg", 160, 120);
    music_start("../music/a.txt", 1);
    return lolita('r') + sensor.uss1 + velks.ds_ang + r.passes + ds_track_step(&t, ds_get()) + heading_map() +
        sonar_mean(1) + sonar_tally_mean(&s) + fault_text(0) + motor_recv_status_packet(1, &b, &w, &count) +
        drive_task('x', 0, 1) + drive_cancel() + drive_stop_on_exit() + motor_line_open("/dev/motor_l", 5) + robot_arc_radius_mm +
        (int)robot_mm_per_pulse;
}
