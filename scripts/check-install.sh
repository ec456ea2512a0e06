#!/usr/bin/env bash
# Builds a small C control program against an installed copy (prefix in $1) through
# pkg-config, links every module, and runs it against the simulated robot.
set -euo pipefail
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/control.c" <<'C'
#include <stdio.h>
#include "compass/compass_link.h"
#include "compass/heading_map.h"
#include "drive/drive_packet.h"
#include "drive/drive_task.h"
#include "drive/fault_text.h"
#include "line/line_util.h"
#include "sonar/sonar_mean.h"
#include "sonar/sonar_read.h"
#include "sound/tone.h"
#include "state/robot_state.h"
#include "vision/frame_grab.h"
#include "wheel/wheel_drive.h"
#include "wheel/wheel_port.h"

/* Every module links; only the wheel board is exercised here. */
void *const linked[] = {
    (void *)ds_thread, (void *)heading_map, (void *)motor_send_clear_packet, (void *)drive_task,
    (void *)fault_text, (void *)set_serial_port, (void *)uss_thread, (void *)sonar_read,
    (void *)music_start, (void *)beep, (void *)frame_grab, (void *)turn_left,
};

int main(void)
{
    if (linked[0] == NULL)
        return 2;
    motor_forward(20);
    int count = lolita('r');
    motor_stop2();
    printf("count=%d err=%d\n", count, motor_err_cnt);
    return motor_err_cnt == 0 ? 0 : 1;
}
C
cc -std=c11 -Wall -Wextra -Werror -o "$work/control" "$work/control.c" $(pkg-config --cflags --libs robot-modules)
out=$("$prefix/bin/robot_sim" --hand 50,0 -- "$work/control")
echo "$out"
case "$out" in count=*" err=0") echo "1 passed, 0 failed" ;; *) echo "0 passed, 1 failed"; exit 1 ;; esac
