#!/usr/bin/env bash
# Runs the fuzz targets of a VELTRA_FUZZ build, one after another, each for
# SECONDS on JOBS worker processes, growing BUILD/corpus/TARGET from the
# generated seeds. A crashing, hanging or exhausting input is kept in
# BUILD/findings/TARGET; the status is 1 when a run added one or failed. Each target's
# wall and CPU time and its last line of statistics (executions, coverage,
# findings) are printed. First the build's vlt2comp and vlt2int must start.
#   tests/fuzz/run.sh BUILD SECONDS JOBS [TARGET...]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 BUILD SECONDS JOBS [TARGET...]" >&2
  exit 2
fi
build=$1 seconds=$2 jobs=$3
shift 3
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(compile object input run sourcemap)
here=$(cd "$(dirname "$0")" && pwd)

# The build's own programs must run too: linked as its sanitizer runtimes
# need, they start; linked statically, they crashed at once.
for p in vlt2comp vlt2int; do
  "$build/$p" --version >/dev/null || { echo "$build/$p --version failed with status $?"; exit 1; }
done

found=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  options=(-fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
           -ignore_crashes=1 -artifact_prefix="$findings/" -print_final_stats=1)
  case $t in
    compile | run) options+=(-dict="$here/veltra.dict" -max_len=16384) ;;
    sourcemap) options+=(-dict="$here/sourcemap.dict" -max_len=65536) ;;
  esac
  before=$(ls "$findings" | wc -l)
  log=$build/fuzz_$t.log
  echo "== fuzz_$t: ${seconds}s on $jobs jobs"
  TIMEFORMAT="fuzz_$t: %0R s wall, %0U s user + %0S s system CPU"
  status=0
  time { "$build/tests/fuzz/fuzz_$t" "${options[@]}" "$corpus" "$build/seeds/$t" 2>"$log" || status=$?; }
  grep -E '^#[0-9]+: cov' "$log" | tail -1 || true
  after=$(ls "$findings" | wc -l)
  if [ "$after" -gt "$before" ]; then
    echo "fuzz_$t: $((after - before)) new finding(s) in $findings (log: $log)"
    found=1
  elif [ "$status" -ne 0 ]; then
    echo "fuzz_$t: the fuzzer failed with status $status (log: $log)"
    found=1
  fi
done
exit $found
