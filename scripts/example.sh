#!/usr/bin/env bash
# Installs what is missing, builds the program and the sample fields file,
# converts the sample and shows where the output is and what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target talvern_cli talvern_sample >/dev/null

mkdir -p out
cp "$build/share/talvern/examples/sample.pp" out/sample.pp
"$build/bin/talvern" convert out/sample.pp

echo
echo "Program: $PWD/$build/bin/talvern"
echo "Output: $PWD/out/sample.pp.nc"
# One line per data variable: its name, dimensions and long name.
ncdump -h out/sample.pp.nc | awk '
  /^dimensions:/ { in_dims = 1; next }
  /^variables:/ { in_dims = 0; next }
  in_dims && /=/ { gsub(/[ \t;]/, ""); split($0, d, "="); sub(/^UNLIMITED\/\/\(/, "", d[2]);
                   sub(/currently\)/, "", d[2]); size[d[1]] = d[2]; next }
  /^\t(float|short|int|byte) [^ ]+\(time[0-9]+, z[0-9]+, / {
    name = $2; sub(/\(.*/, "", name); dims = $0; sub(/^[^(]*\(/, "", dims); sub(/\).*/, "", dims)
    n = split(dims, parts, ", "); shape = ""
    for (i = 1; i <= n; i++) shape = shape (i > 1 ? " x " : "") size[parts[i]]
    current = name; shapes[name] = shape; order[++count] = name; next
  }
  current != "" && $0 ~ "^\t\t" current ":long_name" {
    text = $0; sub(/^[^"]*"/, "", text); sub(/".*/, "", text); label[current] = text
  }
  END {
    printf "%d variables (time x level x latitude x longitude):\n", count
    for (i = 1; i <= count; i++) printf "  %-16s %-16s %s\n", order[i], shapes[order[i]], label[order[i]]
  }'
