#!/usr/bin/env bash
# Benchmarks merging the monthly files of a run into one output against
# converting them one by one. Generates COUNT monthly fields files (by default 30
# fields of 145 x 192 each, about 3.3 MB), then for modes 0 and 1 reports the median
# wall time and the peak resident memory of the merge, of the conversions one
# by one (their summed time, the largest peak; each in a process of its own,
# the outputs kept until all are written), of the same conversions one after
# another in one process ("each, 1 process": no process starts), and the
# ratios of the merge's time to both, with the page cache warm. A first row gives the time of writing the inputs'
# bytes into one file with cat, the floor of a merged output that size. Nothing is asserted: the table is for
# reading.
#
# usage: bench/merge.sh [--count N] [--grid "ROWS COLUMNS"] [--levels N] [--runs N]
#                       [--scratch DIR] [--build-dir DIR]
#   --count      monthly files to merge (default 120)
#   --grid       rows and columns of every field (default "145 192")
#   --levels     pressure levels of each of the 10 STASH codes, 1 to 33, in
#                30 hPa steps (default: 1000, 850 and 500 hPa, 30 fields a file)
#   --runs       timed runs per measurement, the median is reported (default 3)
#   --scratch    where the inputs and outputs go (default $TMPDIR, else /tmp);
#                it must lie outside the source tree
#   --build-dir  Release build directory (default build-bench in the source tree)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bench_name=merge.sh
# shellcheck source=bench/bench_common.sh
source "$repo/bench/bench_common.sh"
scratch_parent=${TMPDIR:-/tmp}
count=120
grid="145 192"
levels=""
runs=3
build_dir="$repo/build-bench"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --count) count=$2; shift 2 ;;
    --grid) grid=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --scratch) scratch_parent=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "merge.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

for value in "$count" "$runs" ${levels:+"$levels"}; do
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    echo "merge.sh: --count, --levels and --runs take positive whole numbers" >&2
    exit 2
  fi
done

bench_check_scratch

bench_need_gnu_time

work=$(mktemp -d "$scratch_parent/talvern-merge-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Configured every time, so that targets added since the last run are known.
bench_build always 6 make_monthly_files merge_files convert_file convert_each

bench_side_files
mkdir "$work/run"
# shellcheck disable=SC2086
mapfile -t inputs < <("$build_dir/bench/make_monthly_files" "$work/run" "$count" $grid ${levels:+"$levels"})
input_bytes=$(cat "${inputs[@]}" | wc -c)
cat "${inputs[@]}" >/dev/null  # warm-up read: every run finds the inputs cached



# Runs a command once under /usr/bin/time; sets run_seconds and run_rss_kb,
# and stops the benchmark when the command fails.
timed_run() {
  local stats="$work/time.txt"
  local start end
  start=$(now_ns)
  if ! /usr/bin/time -v -o "$stats" "$@" 2>"$work/stderr.txt" >/dev/null; then
    echo "merge.sh: $1 failed: $(head -n 3 "$work/stderr.txt")" >&2
    exit 1
  fi
  end=$(now_ns)
  run_seconds=$(seconds_between "$start" "$end")
  run_rss_kb=$(peak_rss_kb "$stats")
}


# The floor: the inputs' bytes written into one file, as large as a merged
# output of mode 0 (writing one large file costs the system more than many
# small ones of the same bytes).
copy_times=()
for (( run = 0; run < runs; ++run )); do
  sync
  timed_run sh -c 'out=$1; shift; cat "$@" >"$out"' sh "$work/copy" "${inputs[@]}"
  copy_times+=("$run_seconds")
  copy_rss_kb=$run_rss_kb
  rm -f "$work/copy"
done
copy_seconds=$(printf '%s\n' "${copy_times[@]}" | median)

rows=()
rows+=("$(printf '%-4s %-15s %9.3f %9s %10s %7s %8s' "-" "cat to one" "$copy_seconds" \
  "$(megabytes $(( copy_rss_kb * 1024 )))" "$(megabytes "$input_bytes")" "-" "-")")
for mode in 0 1; do
  merge_times=()
  merge_peak_kb=0
  separate_times=()
  separate_peak_kb=0
  each_times=()
  each_peak_kb=0
  for (( run = 0; run < runs; ++run )); do
    sync
    rm -f "$work/merged.nc"
    timed_run "$build_dir/bench/merge_files" "$work/merged.nc" "$xml" "$globals" "$mode" \
      "${inputs[@]}"
    merge_times+=("$run_seconds")
    (( run_rss_kb > merge_peak_kb )) && merge_peak_kb=$run_rss_kb
    merged_bytes=$(stat -c %s "$work/merged.nc")
    rm -f "$work/merged.nc"

    sync
    timed_run "$build_dir/bench/convert_each" "$xml" "$globals" "$mode" "${inputs[@]}"
    each_times+=("$run_seconds")
    (( run_rss_kb > each_peak_kb )) && each_peak_kb=$run_rss_kb
    for input in "${inputs[@]}"; do rm -f "$input.nc"; done

    sync
    total=0
    separate_bytes=0
    for input in "${inputs[@]}"; do
      timed_run "$build_dir/bench/convert_file" "$input" "$xml" "$globals" "$mode"
      total=$(awk -v a="$total" -v b="$run_seconds" 'BEGIN { printf "%.3f", a + b }')
      (( run_rss_kb > separate_peak_kb )) && separate_peak_kb=$run_rss_kb
      separate_bytes=$(( separate_bytes + $(stat -c %s "$input.nc") ))
    done
    # The outputs of a run converted one by one are kept, as the merge's is,
    # until the run is done.
    for input in "${inputs[@]}"; do rm -f "$input.nc"; done
    separate_times+=("$total")
  done
  merge_seconds=$(printf '%s\n' "${merge_times[@]}" | median)
  separate_seconds=$(printf '%s\n' "${separate_times[@]}" | median)
  each_seconds=$(printf '%s\n' "${each_times[@]}" | median)
  ratio=$(awk -v a="$merge_seconds" -v b="$separate_seconds" \
    'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  each_ratio=$(awk -v a="$merge_seconds" -v b="$each_seconds" \
    'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  rows+=("$(printf 'm%-3s %-15s %9.3f %9s %10s %7s %8s' "$mode" "merge" "$merge_seconds" \
    "$(megabytes $(( merge_peak_kb * 1024 )))" "$(megabytes "$merged_bytes")" "$ratio" \
    "$each_ratio")")
  rows+=("$(printf 'm%-3s %-15s %9.3f %9s %10s %7s %8s' "$mode" "one by one" \
    "$separate_seconds" "$(megabytes $(( separate_peak_kb * 1024 )))" \
    "$(megabytes "$separate_bytes")" "1.00" "-")")
  rows+=("$(printf 'm%-3s %-15s %9.3f %9s %10s %7s %8s' "$mode" "each, 1 process" \
    "$each_seconds" "$(megabytes $(( each_peak_kb * 1024 )))" \
    "$(megabytes "$separate_bytes")" "-" "1.00")")
done

echo "talvern merge benchmark: $count monthly files, $(megabytes "$input_bytes") MiB in all," \
  "grid $grid; median of $runs runs, page cache warm"
machine_line
printf '%-4s %-15s %9s %9s %10s %7s %8s\n' "mode" "run" "seconds" "peak MiB" "output MiB" \
  "x sum" "x each"
printf '%s\n' "${rows[@]}"
