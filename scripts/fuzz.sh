#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, and runs each from seed corpora made by the
# fixture writer and the packed-form encoders for a fixed number of inputs
# from a fixed random seed (about a minute each, half a minute for the
# decoders), so a run can be repeated exactly; FUZZ_SEED picks another seed,
# FUZZ_SCALE multiplies the numbers of inputs, FUZZ_SECONDS bounds each
# target's time, JOBS the number of parallel builds. Any crash, leak, timeout
# or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh fuzz

seconds=${FUZZ_SECONDS:-300}
seed=${FUZZ_SEED:-1}
scale=${FUZZ_SCALE:-1}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVERN_FUZZ=ON -DTALVERN_TESTS=OFF -DTALVERN_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_run fuzz_xml fuzz_global_attributes \
  fuzz_wgdos fuzz_run_length make_fuzz_seeds fuzz_forms make_form_seeds

work=$(mktemp -d "${TMPDIR:-/tmp}/talvern-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/xml" "$work/globals" "$work/wgdos" "$work/rle" "$work/artifacts"
"$build/tests/fuzz/make_fuzz_seeds" "$work/run" "$work/xml" "$work/globals" "$work/wgdos" \
  "$work/rle"
mkdir -p "$work/forms" && "$build/tests/fuzz/make_form_seeds" "$work/forms"

status=0
passed=0
failed=0
run_target() {
  local target=$1 corpus=$2 max_len=$3 runs=$(($4 * scale))
  echo "fuzzing $target: $runs inputs from seed $seed"
  # Each target works in its own directory, so scratch files never collide.
  mkdir -p "$work/cwd-$target"
  if ! (cd "$work/cwd-$target" && ASAN_OPTIONS=detect_leaks=1 \
        "$OLDPWD/$build/tests/fuzz/$target" "$corpus" -seed="$seed" -runs="$runs" -max_total_time="$seconds" \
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
run_target fuzz_run "$work/run" 65536 40000
run_target fuzz_xml "$work/xml" 4096 400000
run_target fuzz_global_attributes "$work/globals" 4096 300000
run_target fuzz_wgdos "$work/wgdos" 65536 80000
run_target fuzz_run_length "$work/rle" 16384 240000
run_target fuzz_forms "$work/forms" 65536 200000
echo "fuzz: $passed passed, $failed failed"
exit $status
