#!/usr/bin/env bash
# The device check: robot_check asks every device of the simulated robot once, without
# turning a wheel (the compass bridge first gets the configuration a control program sends
# at its start), takes one still and plays one tone because it is asked to, and prints one
# row per device with a sample value; its exit status is the number of devices that failed.
# Then the same check with the right motor driver silent and the ultrasonic unit unplugged:
# two rows fail and the status is 2.
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"

echo "-- robot_check --take-still --play-tone on the simulated robot"
"$BIN/robot_sim" -- "$BIN/robot_check" --take-still --play-tone

echo "-- robot_check with the right motor driver silent and the ultrasonic unit unplugged"
status=0
"$BIN/robot_sim" --fault motor_r:silent --fault ttyS0:missing -- "$BIN/robot_check" || status=$?
echo "-- exit status $status (devices that failed)"
