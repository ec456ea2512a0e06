#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: a plain build and the shipped
# scenarios (robot_scenarios, its JUnit report in build/scenarios/), then the whole suite
# again under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer; the
# i386 build for the robot's computer, its tests run under user-mode emulation; the Debian
# packages, checked and used; the statically linked i386 programs; fuzzing; last, installs
# into a scratch prefix and builds a C control program against it.
# JOBS=N limits the build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
run_suite() { # build-dir, extra cmake args...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== shipped scenarios: the example control program on both courses (JUnit in build/scenarios/)"
mkdir -p build/scenarios
build/bin/robot_scenarios --jobs "$jobs" --junit build/scenarios/junit.xml --keep build/scenarios/failed scenarios/
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DROBOT_SANITIZE=address,undefined -DROBOT_BUILD_BENCH=OFF
echo "== ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DROBOT_SANITIZE=thread -DROBOT_BUILD_BENCH=OFF
echo "== i386 (under user-mode emulation)"
run_suite build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
echo "== Debian packages: contents, Depends, i386 baseline, an i386 control program under emulation"
JOBS=$jobs bash scripts/package.sh
bash scripts/check-packages.sh
echo "== statically linked i386 programs"
cmake -S . -B build-i386-static -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake \
    -DROBOT_STATIC_PROGRAMS=ON -DROBOT_BUILD_SIM=OFF -DROBOT_BUILD_TESTS=OFF -DROBOT_BUILD_BENCH=OFF
cmake --build build-i386-static -j "$jobs"
bash scripts/check-static.sh build-i386-static build/bin/robot_sim qemu-i386-static
echo "== fuzzing (about 20 s per target)"
bash scripts/fuzz.sh 20

echo "== install and link a C control program through pkg-config"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix" >/dev/null
bash scripts/check-install.sh "$prefix" "$prefix/bin/robot_sim"
