#!/bin/sh
# The browser tests, as the release build's test suite runs them, in
# Debian's Chromium with the test's driver that npm ci installed here (make
# test does it): "run.sh course" tests the course page that make web built,
# "run.sh timeline BINDIR" the timeline pages that BINDIR's vlt2int draws.
# A missing tool skips the test (status 77) with a line that says what is
# missing and how to install it; under VELTRA_REQUIRE_ALL=1 it fails it.
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
which=${1:-course}

need() {
  echo "$1 is missing; to run this test: $2"
  [ "${VELTRA_REQUIRE_ALL:-0}" = 1 ] && { echo "(VELTRA_REQUIRE_ALL=1: no skips)"; exit 1; }
  exit 77
}
command -v node >/dev/null || need node "sudo apt-get install nodejs npm"
command -v chromium >/dev/null || [ -n "$VELTRA_CHROMIUM" ] || need chromium "sudo apt-get install chromium"
[ -d "$here/node_modules/puppeteer-core" ] || need puppeteer-core "make test (npm ci in tests/browser)"
case $which in
  course)
    command -v emcmake >/dev/null || need emscripten "sudo apt-get install emscripten"
    [ -f "$root/build/web/index.html" ] || need "the course page (build/web)" "make web"
    ;;
  timeline)
    VELTRA_BIN_DIR=$(cd "${2:-$root/build/release}" && pwd) || need vlt2int "make build"
    export VELTRA_BIN_DIR
    ;;
  *) echo "usage: run.sh course | timeline [BINDIR]"; exit 2 ;;
esac
cd "$here" && exec node --test "$which.test.mjs"
