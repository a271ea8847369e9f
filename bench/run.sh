#!/usr/bin/env bash
# Benchmarks the conversion on large generated fields files. For every preset
# it converts in modes 0, 1 and 2, to a new output (m0, m1, m2) and over the
# output of the run before (m0r, m1r, m2r), and reports the median wall time,
# the peak resident memory and the ratio of the time to copying the same
# input with cp to a new file. The row cpr is cp over the copy of the run
# before, what replacing a file costs cp on the same file system.
# Nothing is asserted: the table is for reading.
#
# usage: bench/run.sh [--scratch DIR] [--runs N] [--presets "500mb many ..."]
#                     [--build-dir DIR] [--timeout SECONDS] [--keep-inputs]
#   --scratch    where the inputs and outputs go (default $TMPDIR, else /tmp);
#                it must lie outside the source tree
#   --runs       timed runs per measurement, the median is reported (default 3)
#   --presets    which generated files to use (default: all of them)
#   --build-dir  Release build directory (default build-bench in the source tree)
#   --timeout    stop a conversion after this many seconds (default: no limit)
#   --keep-inputs  leave the generated inputs in the scratch directory
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bench_name=run.sh
# shellcheck source=bench/bench_common.sh
source "$repo/bench/bench_common.sh"
scratch_parent=${TMPDIR:-/tmp}
runs=3
presets=""
build_dir="$repo/build-bench"
timeout_seconds=0
keep_inputs=0

while [[ $# -gt 0 ]]; do
  case "$1" in
    --scratch) scratch_parent=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --presets) presets=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --timeout) timeout_seconds=$2; shift 2 ;;
    --keep-inputs) keep_inputs=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: --runs takes a positive whole number" >&2
  exit 2
fi

bench_check_scratch

bench_need_gnu_time

work=$(mktemp -d "$scratch_parent/talvern-bench.XXXXXX")
cleanup() {
  if [[ $keep_inputs -eq 1 ]]; then
    find "$work" -mindepth 1 ! -name '*.ff' -delete
    echo "inputs kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# Build (incremental: only what changed is rebuilt); the log is shown on failure.
bench_build once 8 make_bench_file convert_file
generator="$build_dir/bench/make_bench_file"
host="$build_dir/bench/convert_file"
[[ -n "$presets" ]] || presets=$("$generator" --list | tr '\n' ' ')

bench_side_files



# Runs a command once under /usr/bin/time; sets run_seconds, run_rss_kb and
# run_status. Dirty pages of earlier runs are written back first, so that no
# run pays for the one before it.
timed_run() {
  local stats="$work/time.txt"
  sync
  local start end
  start=$(now_ns)
  set +e
  if [[ "$timeout_seconds" != 0 ]]; then
    /usr/bin/time -v -o "$stats" timeout "$timeout_seconds" "$@" 2>"$work/stderr.txt" >/dev/null
  else
    /usr/bin/time -v -o "$stats" "$@" 2>"$work/stderr.txt" >/dev/null
  fi
  run_status=$?
  set -e
  end=$(now_ns)
  run_seconds=$(seconds_between "$start" "$end")
  run_rss_kb=$(peak_rss_kb "$stats")
}

# The first time over the second, to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

declare -A mode0_seconds
rows=()

for preset in $presets; do
  input="$work/$preset.ff"
  "$generator" "$preset" "$input" >/dev/null
  input_bytes=$(stat -c %s "$input")
  fields=$(( $(od -An -t d4 -j $(( 151 * 4 )) -N 4 "$input") ))
  # The model's forms (64-bit fields files, WGDOS, PP, gzip) are read by
  # talvern_convert, which the host calls when given an option.
  host_options=()
  if [[ $("$generator" --form "$preset") != own ]]; then
    fields=$("$generator" --fields "$preset")
    host_options=(--output "$input.nc")
  fi
  cat "$input" >/dev/null  # warm-up read: both cp and the conversion find it cached

  copy="$work/$preset.copy"
  copy_times=()
  for (( run = 0; run < runs; ++run )); do
    timed_run cp "$input" "$copy"
    copy_times+=("$run_seconds")
    rm -f "$copy"
  done
  copy_seconds=$(printf '%s\n' "${copy_times[@]}" | median)
  rows+=("$(printf '%-10s %9s %7s  %-4s %9.3f %8s %9s %10s' "$preset" \
    "$(megabytes "$input_bytes")" "$fields" "cp" "$copy_seconds" "1.00" "$(megabytes \
    $(( run_rss_kb * 1024 )))" "-")")
  cp "$input" "$copy"  # the copy to replace, untimed
  copy_times=()
  for (( run = 0; run < runs; ++run )); do
    timed_run cp "$input" "$copy"
    copy_times+=("$run_seconds")
  done
  rm -f "$copy"
  replace_seconds=$(printf '%s\n' "${copy_times[@]}" | median)
  rows+=("$(printf '%-10s %9s %7s  %-4s %9.3f %8s %9s %10s' "$preset" \
    "$(megabytes "$input_bytes")" "$fields" "cpr" "$replace_seconds" \
    "$(ratio "$replace_seconds" "$copy_seconds")" "$(megabytes \
    $(( run_rss_kb * 1024 )))" "-")")

  # Each mode twice: writing a new output (m0), and replacing the output of
  # the run before (m0r), which is what re-running a conversion does.
  for run_kind in 0 1 2 0r 1r 2r; do
    mode=${run_kind%r}
    replacing=0
    [[ $run_kind == *r ]] && replacing=1
    times=()
    peak_kb=0
    status_text=""
    output_bytes=0
    rm -f "$input.nc"
    if [[ $replacing -eq 1 ]]; then  # the output to replace, untimed
      if [[ "$timeout_seconds" != 0 ]]; then
        timeout "$timeout_seconds" "$host" "$input" "$xml" "$globals" "$mode" \
          ${host_options[@]+"${host_options[@]}"} >/dev/null 2>&1 || true
      else
        "$host" "$input" "$xml" "$globals" "$mode" ${host_options[@]+"${host_options[@]}"} \
          >/dev/null 2>&1 || true
      fi
    fi
    for (( run = 0; run < runs; ++run )); do
      [[ $replacing -eq 1 ]] || rm -f "$input.nc"
      timed_run "$host" "$input" "$xml" "$globals" "$mode" ${host_options[@]+"${host_options[@]}"}
      if [[ $run_status -ne 0 ]]; then
        if [[ $run_status -eq 124 ]]; then status_text="timeout"; else status_text="failed"; fi
        echo "$preset mode $mode: exit $run_status: $(head -n 1 "$work/stderr.txt")" >&2
        break
      fi
      times+=("$run_seconds")
      (( run_rss_kb > peak_kb )) && peak_kb=$run_rss_kb
      output_bytes=$(stat -c %s "$input.nc")
    done
    rm -f "$input.nc"
    if [[ -n "$status_text" ]]; then
      rows+=("$(printf '%-10s %9s %7s  %-4s %9s %8s %9s %10s' "$preset" \
        "$(megabytes "$input_bytes")" "$fields" "m$run_kind" "$status_text" "-" "-" "-")")
      continue
    fi
    seconds=$(printf '%s\n' "${times[@]}" | median)
    [[ $run_kind == 0 ]] && mode0_seconds[$preset]=$seconds
    ratio=$(ratio "$seconds" "$copy_seconds")
    rows+=("$(printf '%-10s %9s %7s  %-4s %9.3f %8s %9s %10s' "$preset" \
      "$(megabytes "$input_bytes")" "$fields" "m$run_kind" "$seconds" "$ratio" \
      "$(megabytes $(( peak_kb * 1024 )))" "$(megabytes "$output_bytes")")")
  done
  [[ $keep_inputs -eq 1 ]] || rm -f "$input"
done

echo "talvern benchmark: median of $runs runs, page cache warm"
machine_line
printf '%-10s %9s %7s  %-4s %9s %8s %9s %10s\n' "preset" "input MiB" "fields" "run" "median s" \
  "x cp" "peak MiB" "output MiB"
printf '%s\n' "${rows[@]}"
# Ratios of mode-0 times of presets that hold the same bytes differently.
compare() {
  if [[ -n "${mode0_seconds[$1]:-}" && -n "${mode0_seconds[$2]:-}" ]]; then
    awk -v a="${mode0_seconds[$1]}" -v b="${mode0_seconds[$2]}" -v what="$1 / $2" 'BEGIN {
      printf "%s, mode 0: %.2f\n", what, (b > 0 ? a / b : 0) }'
  fi
}
compare many few-large
compare shuffled ordered
# The packed and the other model forms against the same fields unpacked.
compare 500mb-wgdos 500mb-ff64
compare 500mb-wgdos 500mb
compare 500mb-pp32 500mb
compare 500mb-pp32-gz 500mb-pp32
compare 500mb-ff64 500mb
