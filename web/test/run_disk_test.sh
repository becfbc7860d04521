#!/bin/sh
# The file replacement's tests over the page's own disk, in Node, where they are built
# (cmake --workflow --preset web); otherwise skipped (status 77) with what is missing, but
# for CI, which has built them first. Run by CTest (tests/CMakeLists.txt) as
#   sh web/test/run_disk_test.sh NODE TEST_SCRIPT
node=$1
script=$2
missing=
command -v "$node" >/dev/null 2>&1 || missing="$missing
  node ($node)"
[ -f "$script" ] || missing="$missing
  the test ($script): apt-get install emscripten googletest, then cmake --workflow --preset web"
if [ -n "$missing" ]; then
  echo "The tests of the page's disk are skipped: they need$missing"
  [ -z "${CI:-}" ] || exit 1
  exit 77
fi
exec "$node" "$script"
