#!/usr/bin/env bash
# The wheel board: the robot starts with its wheels driven (right 120, left 80 pulses per
# second); the encoder monitor follows the counts; the wheel stop program brakes both wheels
# and the monitor shows the counts standing still.
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"
"$BIN/robot_sim" --speed 120,80 -- bash -c '
    echo "-- wheelmon while the wheels turn (every 150th pass of 2 s)"
    timeout 2 stdbuf -oL "$0/wheelmon" | awk "NR % 150 == 1" || true
    "$0/wheelmon_halt"
    echo "-- wheelmon_halt exit status $?; the board got 1 0 2 0"
    sleep 0.5
    echo "-- wheelmon after the stop (every 150th pass of 1 s)"
    timeout 1 stdbuf -oL "$0/wheelmon" | awk "NR % 150 == 1" || true
' "$BIN"
