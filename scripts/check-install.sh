#!/usr/bin/env bash
# Builds a small C control program against an installed copy (prefix in $1) through
# pkg-config, links every module, and runs it against the simulated robot.
set -euo pipefail
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/control.c" <<'C'
#include <stdio.h>
#include "state/robot_state.h"
#include "wheel/wheel_drive.h"
#include "wheel/wheel_port.h"

int main(void)
{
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
