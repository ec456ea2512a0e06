/* Compiled as C: a control program written in C includes the public headers unchanged. */
#include "line/device_path.h"
#include "line/line_util.h"
#include "state/robot_state.h"
#include "wheel/wheel_drive.h"
#include "wheel/wheel_port.h"

int c_header_check(void)
{
    motor_forward(0);
    return lolita('r') + sensor.uss1 + velks.ds_ang;
}
