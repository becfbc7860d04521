#!/bin/sh
# The page's tests in one engine where all they need is there: page_test.mjs in Chromium
# (the default), engines_test.mjs in Firefox or in WebKit. Otherwise they are skipped
# (status 77) with what is missing and how to get it, so that the page may be built and
# its drivers installed at any time, without configuring again (but for CI, which has
# made them first). Run by CTest (tests/CMakeLists.txt) as
#   sh web/test/run_page_test.sh NODE PAGE_DIR PROGRAM_DIR [chromium|firefox|webkit]
node=$1
page=$2
programs=$3
engine=${4:-chromium}
web=$(cd "$(dirname "$0")/.." && pwd)
chromium=${CHROMIUM:-/usr/bin/chromium}
firefox=${FIREFOX:-/usr/bin/firefox-esr}
webdriver=${WEBKIT_WEBDRIVER:-/usr/bin/WebKitWebDriver}
minibrowser=${MINIBROWSER:-/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser}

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
for module in puppeteer-core selenium-webdriver axe-core; do
  [ -f "$web/node_modules/$module/package.json" ] ||
    lack "its test driver ($web/node_modules/$module): cd web && npm ci"
done
case $engine in
  chromium)
    [ -x "$chromium" ] || lack "Chromium ($chromium, or where CHROMIUM names it)"
    packages="chromium" ;;
  firefox)
    [ -x "$firefox" ] || lack "Firefox ESR ($firefox, or where FIREFOX names it)"
    packages="firefox-esr" ;;
  webkit)
    [ -x "$webdriver" ] || lack "WebKitWebDriver ($webdriver, or where WEBKIT_WEBDRIVER names it)"
    [ -x "$minibrowser" ] || lack "MiniBrowser ($minibrowser, or where MINIBROWSER names it)"
    command -v xvfb-run >/dev/null 2>&1 || lack "xvfb-run"
    packages="webkit2gtk-driver xvfb xauth" ;;
  *)
    echo "no such engine: $engine" >&2
    exit 2 ;;
esac

if [ -n "$missing" ]; then
  cat <<END
The page's tests in $engine are skipped: they need$missing
On Debian: apt-get install emscripten $packages fonts-noto-cjk nodejs npm
then cmake --workflow --preset web and (cd web && npm ci), and run the tests again.
END
  # CI has made all of it first: there a missing piece is a failure, not a skip.
  [ -z "${CI:-}" ] || exit 1
  exit 77
fi
case $engine in
  chromium) exec "$node" "$web/test/page_test.mjs" "$page" "$programs" ;;
  firefox) exec "$node" "$web/test/engines_test.mjs" firefox "$page" "$programs" ;;
  # WebKitGTK has no headless mode: it runs in an X server of its own.
  webkit) exec xvfb-run -a -s "-screen 0 1600x1200x24" "$node" "$web/test/engines_test.mjs" webkit "$page" "$programs" ;;
esac
