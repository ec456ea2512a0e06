#!/usr/bin/env bash
# Runs the tests of the threads and of the devices (ultrasonic unit, wheel board, compass,
# motor drivers and motions) several times over while stress-ng keeps every core busy: a
# device answer that comes late, a thread that runs late, shows up here and seldom on an idle
# machine. Not part of CI; run it by hand:
#
#   bash scripts/stress-test.sh [BUILD_DIR]     (default build; configured as by quick-test.sh
#                                                when it is not yet, and brought up to date)
#
# REPEAT=N runs each test up to N times, stopping at its first failure (default 3).
# JOBS=N limits the build and test jobs (default: every core). The exit status is 1 when a
# test failed. stress-ng is stopped when the tests are over.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
repeat=${REPEAT:-3}
jobs=${JOBS:-$(nproc)}
# GoogleTest names of the device tests: the suites are named after the device or task.
devices='Sonar|Wheel|Compass|Drive|Motion|Dispatch|LineTest|LineOnSimulatedDevice'

if ! command -v stress-ng >/dev/null; then
    echo "stress-test: stress-ng is not installed (bash scripts/install-deps.sh)" >&2
    exit 2
fi
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j "$jobs"

# The load outlives no run: it is stopped on the way out, and ends by itself after an hour.
stress-ng --cpu "$(nproc)" --timeout 3600s --quiet &
load=$!
stop_load() {
    kill "$load" 2>/dev/null || true
    wait "$load" 2>/dev/null || true
}
trap stop_load EXIT
sleep 2 # the load up on every core before the first test

status=0
run_tests() { # what, ctest selection...
    local what=$1
    shift
    echo "== $what, up to $repeat runs each, under load on $(nproc) cores"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 \
        --repeat until-fail:"$repeat" "$@" || status=1
}
run_tests "tests of the threads" -L threads
run_tests "device tests" -R "$devices"
if [[ $status -ne 0 ]]; then
    echo "stress-test: some tests failed under load (above)" >&2
fi
exit "$status"
