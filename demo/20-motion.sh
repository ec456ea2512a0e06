#!/usr/bin/env bash
# The motor drivers: the simulated robot drives a square (four 300 mm runs and four
# 90-degree rotations to the left) and, on a second simulated robot at the same time, an
# S-shaped pair of arcs; each motion through drive_probe, which prints its summary line.
# Then planned against simulated end pose, and a picture of both paths on the course (walls,
# seesaw, scale bar, legend):
#     build/demo/motion-path.svg   (open it in a web browser, e.g. xdg-open or firefox)
# A duration is in hundredths of a second.
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$BIN/.." && pwd)
out=$build/demo
geometry=$build/robot_geometry.awk # the robot's geometry, written by the build
course=$out/course.txt              # the course as robot_sim reads it
mkdir -p "$out"
"$BIN/robot_sim" --print-course > "$course"
square="s 300 100 r 90 100 s 300 100 r 90 100 s 300 100 r 90 100 s 300 100 r 90 100"
arcs="c 90 150 c -90 150"

"$BIN/robot_sim" --noise 0.02 --seed 3 --trace "$out/square.csv" -- "$BIN/drive_probe" $square \
    > "$out/square.log" 2>&1 &
square_pid=$!
"$BIN/robot_sim" --noise 0.02 --seed 4 --trace "$out/arcs.csv" -- "$BIN/drive_probe" $arcs \
    > "$out/arcs.log" 2>&1 &
arcs_pid=$!
wait "$arcs_pid"
wait "$square_pid"

echo "-- the first lines of the square's trace"
head -n 8 "$out/square.log"
for run in square arcs; do
    echo "-- $run: one summary per motion"
    grep '^summary:\|^drive_task:' "$out/$run.log" || true
done

echo "-- end pose, planned against simulated (x mm, y mm, heading deg; start $(awk '$1 == "start" { print $2, $3, $4 }' "$course"))"
for run in square arcs; do
    motions=${!run}
    planned=$(awk -v mode=plan -v course="$course" -v motions="$motions" -f "$geometry" -f "$here/motion_path.awk")
    simulated=$(tail -n 1 "$out/$run.csv" | awk -F, '{ printf "%.1f %.1f %.1f", $2, $3, $4 }')
    printf '%-7s planned %-24s simulated %s\n' "$run" "$planned" "$simulated"
done

awk -v mode=svg -v course="$course" -v plans="$square|$arcs" -f "$geometry" -f "$here/motion_path.awk" \
    "$out/square.csv" "$out/arcs.csv" \
    > "$out/motion-path.svg"
echo "-- picture of both paths: $out/motion-path.svg"
