#!/usr/bin/env bash
# The ultrasonic unit and the compass: the control program sensor_watch runs the polling
# task uss_thread and the heading tracker ds_thread and prints, every half second, the
# three ranges (channel 1 ahead, 2 to the left, 3 to the right; the unit's millimetres to
# the wall + 20) and the tracked turn ds_ang (degrees, left positive), while drive_probe
# drives the robot round a square on the same simulated robot: four 300 mm runs, each
# followed by a 90-degree rotation to the left. The course is a 4000 x 3000 mm box; the
# robot starts at (1000, 1500) facing along the long side.
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"
out=$(cd "$BIN/.." && pwd)/demo
mkdir -p "$out"
square="s 300 100 r 90 100 s 300 100 r 90 100 s 300 100 r 90 100 s 300 100 r 90 100"

# Inside robot_sim: the watcher in the background, the square in front; then the watcher
# is told to stop and ends its tracker.
"$BIN/robot_sim" --trace "$out/sensors-pose.csv" -- bash -c '
    "$0/sensor_watch" 60 500 &
    watch_pid=$!
    sleep 1
    "$0/drive_probe" $1 > "$2/sensors-drive.log" 2>&1 || echo "drive_probe ended with status $?"
    sleep 1
    kill -TERM "$watch_pid"
    wait "$watch_pid"
' "$BIN" "$square" "$out" | tee "$out/sensors-watch.log"

echo "-- the motions, one summary each"
grep '^summary:\|^drive_task:' "$out/sensors-drive.log" || tail -n 5 "$out/sensors-drive.log"

tracked=$(grep 'ds_ang=' "$out/sensors-watch.log" | tail -n 1 | sed -n 's/.*ds_ang=\(-\{0,1\}[0-9]*\).*/\1/p')
turned=$(tail -n 1 "$out/sensors-pose.csv" | awk -F, '{ printf "%.1f", $4 }')
echo "-- turned in all: tracked by the compass ${tracked} degrees, robot model ${turned} degrees"
