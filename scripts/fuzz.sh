#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz, then runs every target for SECONDS seconds
# (default 20), at most JOBS at a time, each on a scratch copy of its seed corpus
# tests/fuzz/corpus/NAME/ (the tree is never written to). Exits non-zero when a target finds
# a crash, a leak or undefined behaviour: the input that did it is kept as
# build-fuzz/artifacts/NAME/crash-... (or leak-, timeout-, oom-) and shown in hex.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
jobs=${JOBS:-$(nproc)}
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DROBOT_FUZZ=ON -DROBOT_SANITIZE= -DROBOT_BUILD_TESTS=OFF -DROBOT_BUILD_BENCH=OFF
cmake --build "$dir" -j "$jobs"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_target() { # name
    local name=$1 work=$scratch/$1
    mkdir -p "$work/corpus" "$dir/artifacts/$name"
    rm -f "$dir/artifacts/$name"/*
    if [ -d "tests/fuzz/corpus/$name" ]; then
        cp -R "tests/fuzz/corpus/$name/." "$work/corpus/"
    fi
    local rc=0
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$dir/fuzz/$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$name/" "$work/corpus" >"$work/log" 2>&1 || rc=$?
    echo "$rc" >"$work/rc"
}

targets=()
for bin in "$dir"/fuzz/*_fuzz; do
    targets+=("$(basename "$bin")")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $dir/fuzz" >&2; exit 1; }

for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_target "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
    rc=$(cat "$scratch/$name/rc" 2>/dev/null || echo "?")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name/log")
    if [ "$rc" = 0 ]; then
        echo "$name: ok, ${runs:-?} runs in ${seconds} s"
        continue
    fi
    failed=1
    echo "$name: FAILED (exit status $rc)"
    # The report: from the first sign of the fault on.
    awk '/check failed|runtime error|==[0-9]+==ERROR|ERROR: libFuzzer/ { shown = 1 } shown' \
        "$scratch/$name/log" | head -n 30 | sed 's/^/    /'
    for artifact in "$dir/artifacts/$name"/*; do
        [ -f "$artifact" ] || continue
        echo "    reproducer $artifact:"
        od -An -tx1 -v "$artifact" | head -n 32 | sed 's/^/    /'
    done
done
exit "$failed"
