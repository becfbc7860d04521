#!/bin/sh
# The page's tests (page_test.mjs) where all they need is there. Otherwise they are skipped
# (status 77) with what is missing and how to get it, so that the page may be built and
# its driver installed at any time, without configuring again (but for CI, which has made
# them first). Run by CTest (tests/CMakeLists.txt) as
#   sh web/test/run_page_test.sh NODE PAGE_DIR PROGRAM_DIR
node=$1
page=$2
programs=$3
web=$(cd "$(dirname "$0")/.." && pwd)
chromium=${CHROMIUM:-/usr/bin/chromium}

missing=
lack() {
  missing="$missing
  $1"
}
command -v "$node" >/dev/null 2>&1 || lack "node ($node)"
for file in index.html style.css songtools.js; do
  if [ ! -f "$page/$file" ]; then
    lack "the page ($page/$file): cmake --workflow --preset web"
    break
  fi
done
[ -f "$web/node_modules/puppeteer-core/package.json" ] ||
  lack "its test driver ($web/node_modules/puppeteer-core): cd web && npm ci"
[ -x "$chromium" ] || lack "Chromium ($chromium, or where CHROMIUM names it)"

if [ -n "$missing" ]; then
  cat <<END
The page's tests are skipped: they need$missing
On Debian: apt-get install emscripten chromium fonts-noto-cjk nodejs npm
then cmake --workflow --preset web and (cd web && npm ci), and run the tests again.
END
  # CI has made all of it first: there a missing piece is a failure, not a skip.
  [ -z "${CI:-}" ] || exit 1
  exit 77
fi
exec "$node" "$web/test/page_test.mjs" "$page" "$programs"
