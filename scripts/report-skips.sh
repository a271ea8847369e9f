#!/usr/bin/env bash
# Lists the tests of the last ctest run in a build directory that skipped
# themselves, each with the reason it gave, so a skip is seen in the log and
# not taken for a pass. Usage: report-skips.sh BUILD_DIR
set -euo pipefail
log=${1:?usage: report-skips.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "report-skips: no ctest log in $1" >&2; exit 1; }

awk '
  function add(text) { reason = reason (reason == "" ? "" : "; ") text }
  /^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, ": ") + 2); reason = ""; next }
  /^Output:$/ { in_output = 1; next }
  /^<end of output>$/ { in_output = 0; in_message = 0; next }
  # GoogleTest: "FILE:LINE: Skipped" and the message up to "[  SKIPPED ]".
  in_output && /^\[  SKIPPED \]/ { if (in_message) add(message == "" ? "no reason given" : message)
                                   in_message = 0; next }
  in_output && in_message { if ($0 != "") message = message (message == "" ? "" : " ") $0; next }
  in_output && /: Skipped$/ { in_message = 1; message = ""; next }
  # unittest -v: "test_name (module.Class.test_name) ... skipped REASON".
  in_output && / \.\.\. skipped / { test = $0; sub(/ \.\.\. skipped .*/, "", test)
                                    text = $0; sub(/.* \.\.\. skipped /, "", text); add(test ": " text); next }
  /^Skip regular expression found in output/ { skipped[++count] = name ": " (reason == "" ? "no reason given" : reason) }
  END {
    if (count == 0) { print "Skipped tests: none"; exit }
    printf "Skipped tests (%d):\n", count
    for (i = 1; i <= count; i++) print "  " skipped[i]
  }' "$log"
