#!/usr/bin/env bash
# Installs what is needed, builds, and runs the demo on the simulated robot.
# JOBS=N limits the build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
export BIN="$PWD/build/bin"
for piece in demo/[0-9]*.sh; do
    echo
    echo "=================== ${piece#demo/}"
    bash "$piece"
done
