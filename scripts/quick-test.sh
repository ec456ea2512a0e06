#!/usr/bin/env bash
# The developer's loop: builds and runs the suite in build/ without installing packages and
# without the sanitizer builds. Extra arguments go to ctest (e.g. -R Compass).
# JOBS=N limits the build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 "$@"
