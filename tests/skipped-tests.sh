#!/bin/sh
# The tests the last ctest run in a build skipped, each by its name with what it said about
# why. ctest writes every run's results to Testing/Temporary/LastTest.junit.xml in the build
# (the test presets ask for it); the skipped ones are there with their whole output.
#   skipped-tests.sh [BUILD_DIR]    (build/release where none is given)
set -eu
build=${1:-build/release}
results=$build/Testing/Temporary/LastTest.junit.xml
if [ ! -r "$results" ]; then
  echo "no results of a test run in $build: run the tests first (ctest --preset release)" >&2
  exit 1
fi
# A GoogleTest test says why between its "FILE:LINE: Skipped" and its "[  SKIPPED ]" lines;
# one that skips only some of its cases prints "[  SKIPPED ] CASE: why" itself. Any other
# test (the page's, the Windows FAT one) is told by its whole output.
awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  function report(   i, n, why, gtest, in_reason) {
    n = 0
    for (i = 1; i <= lines; ++i) if (line[i] ~ /^\[ RUN      \] /) gtest = 1
    for (i = 1; i <= lines; ++i) {
      if (!gtest) { why[++n] = line[i]; continue }
      if (line[i] ~ /: Skipped$/) { in_reason = 1; continue }
      if (line[i] ~ /^\[  SKIPPED \] /) {
        in_reason = 0
        if (line[i] !~ /^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ &&
            index(line[i], "[  SKIPPED ] " name) != 1)
          why[++n] = substr(line[i], 14)
        continue
      }
      if (in_reason && line[i] != "") why[++n] = line[i]
    }
    print name
    if (n == 0) print "    (it said nothing about why)"
    for (i = 1; i <= n; ++i) print "    " why[i]
    ++count
  }
  /^[ \t]*<testcase / {
    name = $0
    sub(/.*<testcase name="/, "", name)
    sub(/".*/, "", name)
    name = unescape(name)
    skipped = 0; lines = 0; out = 0
    next
  }
  /^[ \t]*<skipped/ { skipped = 1; next }
  /<system-out>/ {
    out = 1
    sub(/.*<system-out>/, "")
  }
  out {
    done = sub(/<\/system-out>.*/, "")
    if (!done || $0 != "") line[++lines] = unescape($0)
    if (done) out = 0
    next
  }
  /^[ \t]*<\/testcase>/ { if (skipped) report() }
  END { print count + 0 " skipped" }
' "$results"
