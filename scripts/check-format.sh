#!/usr/bin/env bash
# Checks that every C and C++ file under version control is formatted as the
# project's .clang-format says; lists the files that are not and fails.
# Format them with: git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh format

git rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
  echo "check-format: not a git checkout, so there is no list of files to check" >&2
  exit 1
}

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
unformatted=()
for f in "${files[@]}"; do
  clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted with .clang-format (clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1)):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "format: ${#files[@]} files formatted"
