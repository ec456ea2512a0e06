#!/usr/bin/env bash
# Builds a small C control program against an installed copy of the modules (its prefix in
# $1: a `cmake --install` folder or an unpacked robot-modules package) through its pkg-config
# file with the prefix set on the command line and the machine flags the file names (-m32 for
# i386), links every module, and runs it against the simulated robot ($2, robot_sim), behind
# an emulator when one is given ($3, e.g. qemu-i386-static). Where the copy has the seesaw count
# (robot-seesaw), links a program that calls it too.
set -euo pipefail
prefix=$(realpath "$1")
robot_sim=$(realpath "$2")
runner=()
[ -z "${3:-}" ] || runner=("$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pcdir=$(dirname "$(find "$prefix/lib" -path '*/pkgconfig/robot-modules.pc' | head -n 1)")
pc() { PKG_CONFIG_LIBDIR=$pcdir pkg-config --define-variable=prefix="$prefix" "$@"; }
machine=$(pc --variable=machine_flags robot-modules)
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
# shellcheck disable=SC2046,SC2086 # the flags are words
cc $machine -std=c11 -Wall -Wextra -Werror -o "$work/control" "$work/control.c" $(pc --cflags --libs robot-modules)
# shellcheck source=scripts/check-lib.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check-lib.sh"
control_runs() {
    local out
    out=$("$robot_sim" --hand 50,0 -- "${runner[@]}" "$work/control")
    echo "$out"
    case "$out" in count=*" err=0") return 0 ;; *) return 1 ;; esac
}
check "control program against $robot_sim" control_runs

if pc --exists robot-seesaw; then
    cat > "$work/count.c" <<'C'
#include <stdio.h>
#include "vision/seesaw_count.h"

/* A still that is not there: -1, with the file named on standard error. */
int main(void)
{
    return seesaw_count("no-such-still.jpg") == -1 ? 0 : 1;
}
C
    # shellcheck disable=SC2046,SC2086
    cc $machine -std=c11 -Wall -Wextra -Werror -o "$work/count" "$work/count.c" $(pc --cflags --libs robot-seesaw)
    count_runs() { (cd "$work" && "${runner[@]}" ./count 2>/dev/null); }
    check "seesaw count through robot-seesaw" count_runs
fi
finish
