#!/usr/bin/env bash
# Checks a build with -DROBOT_STATIC_PROGRAMS=ON (its folder in $1): every program is
# statically linked (no program interpreter, no shared library), and robot_check and the
# example control program run to status 0 against the simulated robot ($2, robot_sim),
# behind an emulator when one is given ($3, e.g. qemu-i386-static for an i386 build).
# Ends with "N passed, M failed".
set -euo pipefail
tree=$(realpath "$1")
robot_sim=$(realpath "$2")
runner=()
[ -z "${3:-}" ] || runner=("$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/check-lib.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check-lib.sh"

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
on_robot() { # robot_sim options..., --, program, arguments...: run in the scratch folder
    (cd "$work" && "$robot_sim" "$@" >/dev/null)
}
check "static robot_check passes on the simulated robot" \
    on_robot -- "${runner[@]}" "$tree/bin/robot_check"
check "static example_control runs its mission on the simulated robot" \
    on_robot --pose 2200,1000,0 -- "${runner[@]}" "$tree/bin/example_control"
finish
