#!/usr/bin/env bash
# Benchmarks rotated grids against regular ones: COUNT copies of a one-field
# PP file on a rotated grid of ROWS x COLUMNS and COUNT copies of its regular
# twin (the same words and values with LBCODE 1) are each converted one
# after another in one process (bench/convert_each through talvern_convert),
# in the plain output and under the CF option, with the page cache warm and
# dirty pages written back before every run. Each run times the four
# conversions in turn, the rotated first in odd runs and the regular first in
# even ones, and removes the outputs after each. Prints the median seconds,
# the output's size and the median of the runs' rotated-over-regular ratios.
# With --baseline DIR the same conversions by DIR's bench/convert_each (a
# Release build of other code) alternate with this build's, run by run, and
# get rows of their own. Nothing is asserted: the table is for reading.
#
# usage: bench/rotated.sh [--count N] [--grid "ROWS COLUMNS"] [--runs N]
#                         [--scratch DIR] [--build-dir DIR] [--baseline DIR]
#   --count      copies of each file (default 200)
#   --grid       rows and columns of the field (default "432 720")
#   --runs       timed runs per measurement, the median is reported (default 7)
#   --scratch    where the inputs and outputs go (default $TMPDIR, else /tmp);
#                it must lie outside the source tree
#   --build-dir  Release build directory (default build-bench in the source tree)
#   --baseline   a Release build directory of other code, measured alternately
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bench_name=rotated.sh
# shellcheck source=bench/bench_common.sh
source "$repo/bench/bench_common.sh"
scratch_parent=${TMPDIR:-/tmp}
count=200
grid="432 720"
runs=7
build_dir="$repo/build-bench"
baseline=""

while [[ $# -gt 0 ]]; do
  case "$1" in
    --count) count=$2; shift 2 ;;
    --grid) grid=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --scratch) scratch_parent=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "rotated.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

for value in "$count" "$runs"; do
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    echo "rotated.sh: --count and --runs take positive whole numbers" >&2
    exit 2
  fi
done
if [[ -n $baseline && ! -x "$baseline/bench/convert_each" ]]; then
  echo "rotated.sh: $baseline/bench/convert_each is missing: build the baseline first" >&2
  exit 2
fi

bench_check_scratch

work=$(mktemp -d "$scratch_parent/talvern-rotated-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Configured every time, so that targets added since the last run are known.
bench_build always 6 make_rotated_pp convert_each

bench_side_files
mkdir "$work/rotated" "$work/regular"
# shellcheck disable=SC2086
"$build_dir/bench/make_rotated_pp" $grid "$work/rotated.pp" "$work/regular.pp"
rotated=()
regular=()
for (( k = 0; k < count; ++k )); do
  cp "$work/rotated.pp" "$work/rotated/$k.pp"
  cp "$work/regular.pp" "$work/regular/$k.pp"
  rotated+=("$work/rotated/$k.pp")
  regular+=("$work/regular/$k.pp")
done
cat "${rotated[@]}" "${regular[@]}" >/dev/null  # every run finds the inputs cached

builds=("$build_dir")
[[ -n $baseline ]] && builds+=("$baseline")

# Converts the files of one kind by one build; sets run_seconds and
# out_bytes (one output's size) and removes the outputs.
convert_kind() {
  local build=$1 option=$2 kind=$3 start end
  local -n files=$kind
  sync
  start=$(now_ns)
  if ! "$build/bench/convert_each" $option "$xml" "$globals" 0 "${files[@]}" \
      2>"$work/stderr.txt" >/dev/null; then
    echo "rotated.sh: convert_each failed: $(head -n 3 "$work/stderr.txt")" >&2
    exit 1
  fi
  end=$(now_ns)
  run_seconds=$(seconds_between "$start" "$end")
  out_bytes=$(stat -c %s "${files[0]}.nc")
  for input in "${files[@]}"; do rm -f "$input.nc"; done
}

declare -A times ratios sizes
for (( run = 0; run < runs; ++run )); do
  for b in "${!builds[@]}"; do
    for option in --plain --cf; do
      if (( run % 2 )); then order=(rotated regular); else order=(regular rotated); fi
      declare -A this=()
      for kind in "${order[@]}"; do
        convert_kind "${builds[$b]}" "$option" "$kind"
        key="$b $option $kind"
        times[$key]+="$run_seconds "
        sizes[$key]=$out_bytes
        this[$kind]=$run_seconds
      done
      ratios["$b $option"]+="$(awk -v a="${this[rotated]}" -v b="${this[regular]}" \
        'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }') "
    done
  done
done

echo "talvern rotated-grid benchmark: $count copies of a one-field PP file on $grid," \
  "converted one after another in one process; median of $runs runs, page cache warm"
machine_line
printf '%-10s %-6s %-8s %9s %11s %12s\n' "build" "output" "grid" "seconds" "output MiB" \
  "x regular"
for b in "${!builds[@]}"; do
  name=$([[ $b == 0 ]] && echo "this" || echo "baseline")
  for option in --plain --cf; do
    for kind in regular rotated; do
      key="$b $option $kind"
      seconds=$(printf '%s\n' ${times[$key]} | median)
      ratio="-"
      [[ $kind == rotated ]] && ratio=$(printf '%s\n' ${ratios["$b $option"]} | median)
      printf '%-10s %-6s %-8s %9.3f %11s %12s\n' "$name" "${option#--}" "$kind" "$seconds" \
        "$(megabytes "${sizes[$key]}")" "$ratio"
    done
  done
done
