#!/usr/bin/env bash
# Checks a build with -DROBOT_STATIC_PROGRAMS=ON (its folder in $1): every program is
# statically linked (no program interpreter, no shared library), and robot_check and the
# example control program run to status 0 against the simulated robot ($2, robot_sim),
# behind an emulator when one is given ($3, e.g. qemu-i386-static for an i386 build).
# Ends with "N passed, M failed".
set -euo pipefail
tree=$(realpath "$1")
robot_sim=$(realpath "$2")
emulator=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() { # what, command...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failed=$((failed + 1))
    fi
}

static_ok() {
    local ok=0 p
    for p in "$tree"/bin/*; do
        if readelf -l "$p" | grep -q 'INTERP' || readelf -d "$p" | grep -q 'NEEDED'; then
            echo "  $p is dynamically linked"
            ok=1
        fi
    done
    return $ok
}
check "every program in $tree/bin is statically linked" static_ok
# shellcheck disable=SC2086 # the emulator is a word or none
check "static robot_check passes on the simulated robot" \
    bash -c 'cd "$1" && "$2" -- $3 "$4/bin/robot_check" >/dev/null' _ "$work" "$robot_sim" "$emulator" "$tree"
check "static example_control runs its mission on the simulated robot" \
    bash -c 'cd "$1" && "$2" --pose 2200,1000,0 -- $3 "$4/bin/example_control" >/dev/null' _ \
    "$work" "$robot_sim" "$emulator" "$tree"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
