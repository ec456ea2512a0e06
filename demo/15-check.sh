#!/usr/bin/env bash
# The device check: robot_check asks every device of the simulated robot once, without
# turning a wheel, looks for the capture and tone tools on PATH, and prints one row per
# device with a sample value; its exit status is the number of devices that failed. The
# compass bridge answers only once it has been configured, as a control program does at its
# start, so the check is told to send that configuration (--configure-compass). Then the
# same check with the right motor driver silent and the ultrasonic unit unplugged: two rows
# fail (the motor driver packets also say so on standard error) and the status is 2.
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"

echo "-- robot_check on the simulated robot"
"$BIN/robot_sim" -- "$BIN/robot_check" --configure-compass

echo "-- robot_check with the right motor driver silent and the ultrasonic unit unplugged"
status=0
"$BIN/robot_sim" --fault motor_r:silent --fault ttyS0:missing -- "$BIN/robot_check" --configure-compass ||
    status=$?
echo "-- exit status $status (devices that failed)"
