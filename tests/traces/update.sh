#!/bin/sh
# Records the trace-equivalence set afresh in tests/traces/recorded.txt from
# the code as it stands (see tests/trace_equivalence_test.cpp). Run it from
# anywhere in the source tree; it builds the release configuration first.
set -e
cd "$(dirname "$0")/../.."
make build >/dev/null
VELTRA_UPDATE_TRACES=1 build/release/tests/veltra_tests --gtest_filter='TraceEquivalence.*' | grep -i recorded
git --no-pager diff --stat -- tests/traces/recorded.txt
