#!/bin/sh
# Runs a Windows test program under Wine with a console of its own, as a program started
# from a Windows console has: standard input on a pseudo-terminal (script(1)), which Wine
# makes a console of, and the program's output to ctest as it is, not drawn on that
# terminal.
#   wine-console.sh COMMAND [ARGUMENT...]
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
quoted=
for arg in "$@"; do
  quoted="$quoted '$(printf '%s' "$arg" | sed "s/'/'\\\\''/g")'"
done
mkfifo "$dir/output"
cat "$dir/output" &
status=0
SHELL=/bin/sh script -qec "exec $quoted >'$dir/output' 2>&1" /dev/null >/dev/null </dev/null || status=$?
wait
exit "$status"
