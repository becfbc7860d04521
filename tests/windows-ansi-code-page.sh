#!/bin/sh
# A Windows program without a console writes in the ANSI code page; where that has no
# Japanese (1252 here: Wine takes it from LC_ALL=C.UTF-8), all of its output is UTF-8,
# the file names and track names with the texts, never the names in the code page.
#   windows-ansi-code-page.sh WORK_DIR MKSONG SONGINFO WINE_COMMAND...
set -eu
work=$1 mksong=$2 songinfo=$3
shift 3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$@" "$mksong" -v 2 -l 40 -s 1 café.SNG
status=0
"$@" "$songinfo" café 日本語の ñoño </dev/null >out 2>err || status=$?
[ "$status" = 1 ] || fail "status $status"
printf '\r\n日本語の も 日本語の.SNG も見つかりません\r\n\r\nñoño も ñoño.SNG も見つかりません\r\n' >want
cmp -s err want || fail "standard error: $(od -c err)"
grep -q "^<< café.SNG >>	ＳＮＧデータ  バージョン 2.00	" out || fail "standard output: $(od -c out)"
echo "without a console, in code page 1252, all the output is UTF-8"
