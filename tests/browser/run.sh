#!/bin/sh
# The browser tests, as the release build's test suite runs them: the
# course page that make web built, in Debian's Chromium, with the test's
# driver that npm ci installed here (make test does both). A missing tool
# skips them (status 77) with a line that says what is missing and how to
# install it; under VELTRA_REQUIRE_ALL=1 it fails them.
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

need() {
  echo "$1 is missing; to run this test: $2"
  [ "${VELTRA_REQUIRE_ALL:-0}" = 1 ] && { echo "(VELTRA_REQUIRE_ALL=1: no skips)"; exit 1; }
  exit 77
}
command -v node >/dev/null || need node "sudo apt-get install nodejs npm"
command -v chromium >/dev/null || [ -n "$VELTRA_CHROMIUM" ] || need chromium "sudo apt-get install chromium"
command -v emcmake >/dev/null || need emscripten "sudo apt-get install emscripten"
[ -d "$here/node_modules/puppeteer-core" ] || need puppeteer-core "make test (npm ci in tests/browser)"
[ -f "$root/build/web/index.html" ] || need "the course page (build/web)" "make web"
cd "$here" && exec node --test course.test.mjs
