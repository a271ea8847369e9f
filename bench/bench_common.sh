# Shell functions the benchmark scripts share: the scratch directory's check,
# the build of the benchmark tools, the side files, and timing and medians.
# Sourced by bench/run.sh, bench/merge.sh and bench/formats.sh; each sets
# bench_name (its own name in messages) and repo before sourcing it, and
# scratch_parent, build_dir and work before calling what uses them.
# shellcheck shell=bash disable=SC2154

# Makes scratch_parent absolute, and refuses one inside the source tree.
bench_check_scratch() {
  mkdir -p "$scratch_parent"
  scratch_parent=$(cd "$scratch_parent" && pwd -P)
  case "$scratch_parent/" in
    "$(cd "$repo" && pwd -P)"/*)
      echo "$bench_name: the scratch directory must lie outside the source tree" >&2
      exit 2 ;;
  esac
}

# Installs /usr/bin/time, which measures the peak memory, when it is missing.
bench_need_gnu_time() {
  if [[ ! -x /usr/bin/time ]]; then
    echo "$bench_name: installing /usr/bin/time (Debian package time)" >&2
    if [[ $(id -u) -eq 0 ]]; then
      apt-get install -y time >/dev/null
    else
      sudo apt-get install -y time >/dev/null
    fi
  fi
}

# Builds the targets in the Release build directory build_dir, its log in
# $work/build.log shown on failure. usage: bench_build always|once CAP TARGET...
# ("always" configures every time, so that targets added since the last run
# are known; "once" only when there is no build yet; CAP bounds the jobs).
bench_build() {
  local configure=$1 cap=$2
  shift 2
  if [[ $configure == always || ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTALVERN_TESTS=OFF \
      -DTALVERN_BENCH=ON >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
  fi
  cmake --build "$build_dir" -j "$(( $(nproc) < cap ? $(nproc) : cap ))" \
    --target "$@" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
}

# The minimal side files of a conversion, $work/metadata.xml and
# $work/globals.txt, named by xml and globals.
bench_side_files() {
  xml="$work/metadata.xml"
  globals="$work/globals.txt"
  echo "<metadata><levels/><variables/></metadata>" >"$xml"
  : >"$globals"
}

now_ns() { date +%s%N; }

# The seconds from one now_ns to another, to the millisecond.
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The peak resident memory in KiB from the report of /usr/bin/time -v.
peak_rss_kb() { awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$1"; }

megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# The machine's line under a table: cores, memory and processor.
machine_line() {
  echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' \
    /proc/meminfo), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
}
