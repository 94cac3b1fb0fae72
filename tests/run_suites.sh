#!/usr/bin/env bash
# Runs the tests of each build directory given, every suite even when one
# before it fails, and ends with a summary: each suite's count, the tests
# that failed, and the tests skipped because a tool they need is missing,
# each with the command that installs it. Exits with 1 when a test failed.
# Usage: tests/run_suites.sh JOBS BUILDDIR...
set -u
jobs=$1
shift
summary=""
skips=""
failed=0
for dir in "$@"; do
  out=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  counts=$(grep -E '^[0-9]+% tests passed' "$out" || echo "no test ran")
  summary+="  $dir: $counts"$'\n'
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/{/^[[:space:]]/p}' "$out")$'\n'
  fi
  rm -f "$out"
  # A test skipped for a missing tool says so on a line with "to run this test:".
  log="$dir/Testing/Temporary/LastTest.log"
  if [ -f "$log" ]; then
    skips+=$(awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
                  /; to run this test: / { print "    " name ": " $0 }' "$log")$'\n'
  fi
done
echo
echo "Summary of the test suites:"
printf '%s' "$summary"
skips=$(printf '%s' "$skips" | sed '/^$/d' | sort -u)
if [ -n "$skips" ]; then
  echo "  Skipped, for a tool that is missing:"
  printf '%s\n' "$skips"
fi
exit "$failed"
