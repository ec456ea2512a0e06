#!/usr/bin/env bash
# The camera and the seesaw detector: on the simulated robot the seesaw lies ahead of the
# start pose; seesaw_watch captures a still (the stand-in uvccapture renders the course from
# the robot's pose), counts the seesaw-coloured pixels in its lower half and logs every one
# it examined. Run headless: the images are written beside the still instead of shown, in
# build/demo/vision/ (the still, the four images and the two logs).
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"
if [ ! -x "$BIN/seesaw_watch" ]; then
    echo "-- seesaw_watch was not built (OpenCV missing); skipping the vision demo"
    exit 0
fi
work=$(cd "$BIN/.." && pwd)/demo/vision
rm -rf "$work"
mkdir -p "$work/image"
"$BIN/robot_sim" -- bash -c '
    cd "$1"
    echo "-- seesaw_watch in $1 (no display)"
    status=0
    env -u DISPLAY "$0/seesaw_watch" || status=$?
    echo "-- exit status $status; the still and the four images:"
    [ "$status" -eq 0 ] || exit "$status"
    ls image
    echo "-- info1.txt: $(wc -l < info1.txt) lines; the first three and the last:"
    head -3 info1.txt
    tail -1 info1.txt
    echo "-- seesaw-coloured pixels logged (hue 50..90, saturation 120..170, value 100..160):"
    awk -F"[=(),]" "\$4>=50 && \$4<=90 && \$5>=120 && \$5<=170 && \$6>=100 && \$6<=160" info1.txt | head -3
' "$BIN" "$work"
