#!/usr/bin/env bash
# The sensor board and the speaker. code_probe reads the infrared codes the simulated board
# is set to report (A, B, C, over and over); contact_probe prints the I/O inputs and the
# touch inputs, the front and right ones closed as the robot stands in a corner, touching both
# walls. Then tune_player plays row 1 of a small playlist: the stand-in beep logs every tone as
# "FREQUENCY DURATION" (Hz, ms) in the device directory's tones.log, shown at the end.
set -euo pipefail
: "${BIN:?set BIN to the bin directory of the build}"

echo "-- code_probe for 1 s, board codes ABC"
"$BIN/robot_sim" --irs-code ABC -- bash -c 'timeout 1 "$0/code_probe" || true' "$BIN"

echo "-- contact_probe for one pass, I/O inputs 10100000, robot in a corner (walls ahead and right)"
"$BIN/robot_sim" --irs-io 10100000 --pose 3800,200,0 -- bash -c \
    'timeout 0.5 "$0/contact_probe" || true' "$BIN"

work=$(mktemp -d "${TMPDIR:-/tmp}/sound_demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/bgm" "$work/music" "$work/dev"
printf 'file,tempo\n../music/scale.txt,4\n../music/none.txt,1\n' > "$work/music/list.csv"
# C D E F G, eighths, then a long A.
printf '60\n10\n62\n10\n64\n10\n65\n10\n67\n10\n69\n40\n' > "$work/music/scale.txt"
echo "-- ../music/list.csv:"
cat "$work/music/list.csv"
echo "-- tune_player 1 (from $work/run; prints its process id)"
(cd "$work/run" && "$BIN/robot_sim" --dir "$work/dev" -- "$BIN/tune_player" 1)
echo "-- ../bgm/pid.txt: $(cat "$work/bgm/pid.txt") ($(stat -c %A "$work/bgm/pid.txt"))"
echo "-- tones.log (Hz ms):"
cat "$work/dev/tones.log"
