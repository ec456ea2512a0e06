#!/usr/bin/env bash
# The live view: robot_sim --view serves a page that shows the simulated robot as it runs
# (the course to scale, the robot and its path, the ultrasonic beams, the compass, wheels,
# motor drivers, sensor board, tones, collisions, a camera still and the device exchanges).
# Here the robot starts 800 mm short of the east wall and drive_probe asks for 1000 mm, so it
# runs into the wall, then turns about to face the seesaw; sensor_watch ranges and tracks the
# compass meanwhile, and a tone sounds before and after. At the end headless Chromium takes a picture of the page:
#     build/demo/view.png
# and every byte the devices exchanged is in build/demo/view-bytes.log (robot_sim --bytes).
# To watch it live, open the address robot_sim prints (e.g. http://127.0.0.1:8080/ with
# --view alone).
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/view_run.sh"
build=$(cd "$BIN/.." && pwd)
out=$build/demo
mkdir -p "$out"
view_scratch view_demo

# The motions run inside robot_sim; the simulator stays up until the picture is taken.
TMPDIR=$work "$BIN/robot_sim" --view 0 --pose 3000,1700,10 --bytes "$out/view-bytes.log" -- bash -c '
    "$0/sensor_watch" 60 200 > /dev/null &
    watch=$!
    beep -f 440 -l 150
    "$0/drive_probe" s 1000 300 r 180 200 | grep "^summary:"
    beep -f 880 -l 300
    touch "$1/motion-done"
    for _ in $(seq 150); do [ -e "$1/picture-done" ] && break; sleep 0.2; done
    kill "$watch" 2>/dev/null
    wait
' "$BIN" "$work" 2> "$work/sim.err" &
sim=$!

url=$(view_url "$work")
echo "-- live view at $url while drive_probe drives 1000 mm toward a wall 800 mm away, then turns"

view_picture "$work" "$url" "$out/view.png"
wait "$sim" || true
sim=

echo "-- robot_sim's collision report"
grep 'collision' "$work/sim.err" || echo "(none)"
echo "-- the byte log, T_MS DEVICE DIR HEX (< from the program, > to it): motor_l's first exchanges"
grep -m 8 ' motor_l ' "$out/view-bytes.log"
echo "-- $(wc -l < "$out/view-bytes.log") lines in $out/view-bytes.log"
echo "-- picture of the page: $out/view.png"
