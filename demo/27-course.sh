#!/usr/bin/env bash
# A course of your own: courses/team_box.toml, a walled floor of 3600 x 2400 mm with a box of
# 400 x 400 mm ("middle") in the middle and the seesaw near the east wall; the robot starts
# near the west wall facing the box. robot_sim --print-course shows what robot_sim reads from
# the file. drive_probe then asks for 1500 mm straight ahead: the box stops the robot, the
# motion ends early and robot_sim names the collision after the box, while sensor_watch reads
# the box ahead in the ultrasonic beam. Pictures:
#     build/demo/course-view.png    the live view: the box, the beams' cones, the collision
#     build/demo/course-path.svg    the robot's path on the course
#     build/demo/course-still.jpg   the camera's still from the start: the box ahead
# Last, the example control program on the same course.
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"
BIN=$(cd "$BIN" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/view_run.sh"
build=$(cd "$BIN/.." && pwd)
course_file=$here/../courses/team_box.toml
out=$build/demo
mkdir -p "$out"
view_scratch course_demo

echo "-- robot_sim --course courses/team_box.toml --print-course"
"$BIN/robot_sim" --course "$course_file" --print-course | tee "$work/course.txt"

TMPDIR=$work "$BIN/robot_sim" --course "$course_file" --view 0 --trace "$work/course.csv" -- bash -c '
    uvccapture -o "$2/course-still.jpg" -x 320 -y 240
    "$0/sensor_watch" 60 500 > "$1/ranges.txt" &
    watch=$!
    "$0/drive_probe" s 1500 800 | grep "^summary:"
    sleep 1
    touch "$1/motion-done"
    for _ in $(seq 150); do [ -e "$1/picture-done" ] && break; sleep 0.2; done
    kill "$watch" 2>/dev/null
    wait
' "$BIN" "$work" "$out" 2> "$work/sim.err" &
sim=$!

url=$(view_url "$work")
echo "-- drive_probe s 1500 800 toward the box, 800 mm ahead of the robot's front (live view at $url)"
view_picture "$work" "$url" "$out/course-view.png"
wait "$sim" || true
sim=

echo "-- robot_sim's collision report"
grep 'collision' "$work/sim.err" || echo "(none)"
echo "-- sensor_watch: ahead (uss1) the box, left and right the walls; the first lines and the last"
head -n 3 "$work/ranges.txt"
tail -n 1 "$work/ranges.txt"

awk -v mode=svg -v course="$work/course.txt" -v plans="s 1500 800" -f "$build/robot_geometry.awk" \
    -f "$here/motion_path.awk" "$work/course.csv" > "$out/course-path.svg"
echo "-- pictures: $out/course-view.png, $out/course-path.svg, $out/course-still.jpg"

echo "-- example_control on the same course: ahead until the box is nearer than 600, then a quarter turn"
(cd "$work" && "$BIN/robot_sim" --course "$course_file" --trace "$work/example.csv" -- "$BIN/example_control") ||
    echo "-- exit status $?"
echo "-- end pose (x mm, y mm, heading deg): $(tail -n 1 "$work/example.csv" | awk -F, '{ printf "%.0f %.0f %.0f", $2, $3, $4 }')"
