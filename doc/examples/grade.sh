#!/bin/sh
# Grades Veltra programs: sh grade.sh sub1.vlt sub2.vlt ...
# Each program is compiled and run under many schedules, all with the same
# input, and passes when every run ends normally with the expected output.
# One line per program says PASS or FAIL and why; the details of each
# exploration are kept in NAME.json. Exit status 0 when all passed.

runs=${RUNS:-1000}                        # schedules per program
input=${INPUT:-/dev/null}                 # the standard input of every run
expect=${EXPECT:---expect=expected.txt}   # or --expect-line=RE when the output may vary
more=${MORE:-}                            # more options that make a run fail the grade

failed=0
for src in "$@"; do
  name=${src%.vlt}
  if ! vlt2comp "$name" >/dev/null 2>&1; then
    echo "FAIL $src: does not compile"
    failed=1
    continue
  fi
  vlt2int -x"$runs" -q --json "$expect" $more "$name" <"$input" >"$name.json"
  case $? in
    0) echo "PASS $src" ;;
    3) echo "FAIL $src: a run halted (see $name.json)"; failed=1 ;;
    8) echo "FAIL $src: not the expected output (see $name.json)"; failed=1 ;;
    9) echo "FAIL $src: a race (see $name.json)"; failed=1 ;;
    *) echo "FAIL $src: vlt2int could not run it"; failed=1 ;;
  esac
done
exit $failed
