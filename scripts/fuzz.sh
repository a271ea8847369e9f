#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from seed corpora made by the fixture writer.
# Any crash, leak, timeout or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh fuzz

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVERN_FUZZ=ON -DTALVERN_TESTS=OFF -DTALVERN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_run fuzz_xml fuzz_global_attributes \
  make_fuzz_seeds

work=$(mktemp -d "${TMPDIR:-/tmp}/talvern-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/xml" "$work/globals" "$work/artifacts"
"$build/tests/fuzz/make_fuzz_seeds" "$work/run" "$work/xml" "$work/globals"

status=0
passed=0
failed=0
run_target() {
  local target=$1 corpus=$2 max_len=$3
  echo "fuzzing $target for ${seconds}s"
  # Each target works in its own directory, so scratch files never collide.
  mkdir -p "$work/cwd-$target"
  if ! (cd "$work/cwd-$target" && ASAN_OPTIONS=detect_leaks=1 \
        "$OLDPWD/$build/tests/fuzz/$target" "$corpus" -max_total_time="$seconds" \
        -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 -close_fd_mask=2 \
        -artifact_prefix="$work/artifacts/$target-" -print_final_stats=1 \
        >"$work/$target.log" 2>&1); then
    echo "FAILED: $target"; tail -50 "$work/$target.log"; status=1
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
    grep -E 'stat::number_of_executed_units|Done' "$work/$target.log" | tail -2
  fi
  if ls "$work/artifacts/$target-"* >/dev/null 2>&1; then
    mkdir -p fuzz-artifacts && cp "$work/artifacts/$target-"* fuzz-artifacts/
  fi
}
run_target fuzz_run "$work/run" 65536
run_target fuzz_xml "$work/xml" 4096
run_target fuzz_global_attributes "$work/globals" 4096
echo "fuzz: $passed passed, $failed failed"
exit $status
