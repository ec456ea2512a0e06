#!/usr/bin/env bash
# Builds the Debian packages into build/packages/:
#   robot-modules_VERSION_i386.deb   for the robot, from build-i386/ (cmake/i386.cmake)
#   robot-modules_VERSION_amd64.deb  the same for an x86_64 robot or desk, from build/
#   robot-desk_VERSION_amd64.deb     robot_sim and the desk tools, from build/
# Trees that exist are built as they are configured; missing ones are configured first, with
# the arguments given here (e.g. -DROBOT_BUILD_TESTS=OFF -DROBOT_BUILD_BENCH=OFF for the
# packages alone). BUILD=DIR and BUILD_I386=DIR name other trees; JOBS=N limits the build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
build=${BUILD:-build}
build_i386=${BUILD_I386:-build-i386}
out=build/packages

pack() { # build-dir, configure args...
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
    cmake --build "$dir" -j "$jobs"
    rm -rf "$dir/cpack"
    (cd "$dir" && cpack -B cpack >/dev/null)
    mkdir -p "$out"
    cp "$dir"/cpack/*.deb "$out/"
}

rm -f "$out"/*.deb
pack "$build" "$@"
pack "$build_i386" -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake "$@"
for deb in "$out"/*.deb; do
    printf '%s  %s bytes\n' "$deb" "$(stat -c %s "$deb")"
done
