#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build and once with the address and undefined-behaviour sanitizers. After
# each run it lists the tests that skipped themselves and why. JOBS sets the
# number of parallel builds and tests (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}

# Runs ctest in a build directory, then reports its skips whatever the result.
run_tests() {
  local build=$1 status=0
  shift
  (cd "$build" && env "$@" ctest --output-on-failure -j "$jobs") || status=$?
  bash scripts/report-skips.sh "$build"
  return $status
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
run_tests build

# Unoptimised and instrumented, the exhaustive reference tests take minutes
# here: the time-out that catches a hung test is longer in this build.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTALVERN_SANITIZE=ON \
  -DTALVERN_TEST_TIMEOUT=900 >/dev/null
cmake --build build-sanitize -j "$jobs"
run_tests build-sanitize ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt"
