#!/usr/bin/env bash
# Compares the output formats: size and time of netCDF-4 with deflate level 1
# (shuffled, one chunk per field) and of a Zarr store (one chunk per field,
# compressed only where the netCDF library can) against classic, converting
# one file, then one copy per core on all cores at once, each conversion a
# process of its own with its share of the processors' threads (as `talvern
# convert -j` runs them). Nothing is asserted: the table is for reading.
#
# usage: bench/formats.sh [--scratch DIR] [--preset NAME] [--runs N] [--jobs N]
#                         [--build-dir DIR]
#   --scratch    where the inputs and outputs go (default $TMPDIR, else /tmp);
#                it must lie outside the source tree
#   --preset     the generated file (default 500mb; bench/run.sh --help lists them)
#   --runs       timed runs per measurement, the median is reported (default 3)
#   --jobs       conversions at once for "all cores" (default: the number of cores)
#   --build-dir  Release build directory (default build-bench in the source tree)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bench_name=formats.sh
# shellcheck source=bench/bench_common.sh
source "$repo/bench/bench_common.sh"
scratch_parent=${TMPDIR:-/tmp}
preset=500mb
runs=3
jobs=$(nproc)
build_dir="$repo/build-bench"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --scratch) scratch_parent=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "formats.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for number in "$runs" "$jobs"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "formats.sh: $number is not a positive whole number" >&2; exit 2; }
done

bench_check_scratch

work=$(mktemp -d "$scratch_parent/talvern-formats.XXXXXX")
trap 'rm -rf "$work"' EXIT

bench_build once 8 make_bench_file convert_file
generator="$build_dir/bench/make_bench_file"
host="$build_dir/bench/convert_file"

bench_side_files

input="$work/input.ff"
"$generator" "$preset" "$input" >/dev/null
input_bytes=$(stat -c %s "$input")
# One copy per job for the parallel runs; each is read once before timing.
for (( j = 0; j < jobs; ++j )); do cp "$input" "$work/copy$j.ff"; done
cat "$work"/*.ff >/dev/null


# Seconds of one run of `count` conversions at once in the format given.
run_seconds() {
  local count=$1 format=$2
  rm -rf "$work"/*.nc
  sync
  local start end
  start=$(now_ns)
  # Each process its share of the processors, as talvern convert -j gives it.
  local threads=$(( $(nproc) / count ))
  (( threads > 0 )) || threads=1
  local pids=()
  for (( j = 0; j < count; ++j )); do
    TALVERN_THREADS=$threads "$host" "$work/copy$j.ff" "$xml" "$globals" 0 --format "$format" \
      --output "$work/out$j.nc" &
    pids+=("$!")
  done
  # Each conversion by its own id: wait -n finds no job left when one has
  # ended before it is called, and answers 127 for it.
  local failed=0 pid
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  end=$(now_ns)
  [[ $failed -eq 0 ]] || { echo "formats.sh: a conversion to $format failed" >&2; exit 1; }
  seconds_between "$start" "$end"
}


echo "talvern formats: preset $preset ($(megabytes "$input_bytes") MiB), mode 0, median of $runs runs"
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
printf '%-16s %6s %10s %8s %12s %10s\n' "format" "files" "output MiB" "x input" "median s" "MiB/s in"
declare -A classic_seconds
for count in 1 "$jobs"; do
  for format in classic netcdf4 zarr; do
    times=()
    for (( run = 0; run < runs; ++run )); do times+=("$(run_seconds "$count" "$format")"); done
    seconds=$(printf '%s\n' "${times[@]}" | median)
    output_bytes=$(du -sb "$work/out0.nc" | cut -f1)
    printf '%-16s %6s %10s %8s %12s %10s\n' "$format" "$count" "$(megabytes "$output_bytes")" \
      "$(awk -v a="$output_bytes" -v b="$input_bytes" 'BEGIN { printf "%.3f", a / b }')" \
      "$seconds" \
      "$(awk -v s="$seconds" -v b="$input_bytes" -v n="$count" 'BEGIN { printf "%.0f", n * b / 1048576 / s }')"
    [[ $format == classic ]] && classic_seconds[$count]=$seconds
    [[ $format != classic ]] && awk -v a="$seconds" -v b="${classic_seconds[$count]}" -v n="$count" \
      -v f="$format" 'BEGIN { printf "  %s / classic time, %d file(s) at once: %.2f\n", f, n, a / b }'
  done
  rm -rf "$work"/*.nc
done
