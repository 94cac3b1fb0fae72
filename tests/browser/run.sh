#!/bin/sh
# The browser tests, as the release build's test suite runs them: the
# course page that make web built, in Debian's Chromium, with the test
# tools npm ci installed here. A missing tool skips them with the line that
# installs it (status 77); under VELTRA_REQUIRE_ALL=1 it fails them.
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

missing() {
  echo "skipped: $1; $2"
  [ "${VELTRA_REQUIRE_ALL:-0}" = 1 ] && exit 1
  exit 77
}
command -v node >/dev/null || missing "node is missing" "apt-get install -y nodejs npm"
command -v chromium >/dev/null || [ -n "$VELTRA_CHROMIUM" ] || missing "chromium is missing" "apt-get install -y chromium"
command -v emcmake >/dev/null || missing "emscripten is missing, so make web cannot build the page" "apt-get install -y emscripten"
[ -d "$here/node_modules/puppeteer-core" ] || missing "the test tools are missing" "run npm ci in tests/browser (make test does)"
[ -f "$root/build/web/index.html" ] || { echo "build/web/index.html is missing: make web builds it (make test does)"; exit 1; }
cd "$here" && exec node --test course.test.mjs
