#!/usr/bin/env bash
# The example control program (programs/example_control/main.c, the model for a team's own
# program in C) on the simulated robot: it starts the ultrasonic polling and the compass
# tracker, drives ahead until the front range is below 600, turns a quarter to the left,
# counts the seesaw's pixels in a still, plays a short tune and stops its threads. The robot
# starts 1600 mm short of the east wall, so that the seesaw is in view after the turn. Then
# the same with the left motor driver silent: a message and exit status 1; and with the
# ultrasonic unit silent: blind, it never starts the wheels and gives up after 3 s (status 1).
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"
BIN=$(cd "$BIN" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/example_demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dev"

echo "-- example_control, start pose 2200 1000 0 (mm, mm, degrees)"
(cd "$work" && "$BIN/robot_sim" --pose 2200,1000,0 --dir "$work/dev" --trace "$work/pose.csv" -- \
    "$BIN/example_control")
echo "-- end pose (x mm, y mm, heading deg): $(tail -n 1 "$work/pose.csv" | awk -F, '{ printf "%.0f %.0f %.0f", $2, $3, $4 }')"
echo "-- tones.log (Hz ms):"
cat "$work/dev/tones.log"

echo "-- example_control with the left motor driver silent"
status=0
(cd "$work" && "$BIN/robot_sim" --pose 2200,1000,0 --fault motor_l:silent -- "$BIN/example_control" 2>&1) ||
    status=$?
echo "-- exit status $status"

echo "-- example_control with the ultrasonic unit silent"
status=0
(cd "$work" && "$BIN/robot_sim" --pose 2200,1000,0 --fault ttyS0:silent -- "$BIN/example_control" 2>&1) ||
    status=$?
echo "-- exit status $status"
