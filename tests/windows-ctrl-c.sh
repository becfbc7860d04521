#!/bin/sh
# Ctrl-C while the Windows loader writes the new song: the temporary file and the lock go,
# the song stays as it was. The track file is a FIFO that holds back the track's data, so
# the loader waits with its temporary file made; Wine turns the SIGINT a terminal sends on
# Ctrl-C into the console's CTRL_C_EVENT.
#   windows-ctrl-c.sh WORK_DIR MKSONG QUILDEX MARVOLN WINE_COMMAND...
set -eu
work=$1 mksong=$2 quildex=$3 marvoln=$4
shift 4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work/run"
cd "$work/run"
"$@" "$mksong" -v 1 -l 50 -s 1 b.SNG
"$@" "$mksong" -v 1 -l 5000 -s 2 a.SNG
echo y | "$@" "$quildex" a 3 >save.log 2>&1 || { cat save.log; fail "the save failed"; }
rm a.SNG save.log
cp b.SNG ../song.before
mkfifo track
echo y >answer

"$@" "$marvoln" b 5 track <answer >load.log 2>&1 &
loader=$!
exec 3>track
# The track file's header and the new track's length: the loader tests them, asks, and
# waits for the rest with its temporary file made.
head -c 24 a.TR3 >&3
tries=0
until [ -e marvoln.tmp ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { kill "$loader"; cat load.log; fail "no temporary file"; }
  sleep 0.05
done
kill -INT "$loader"
tries=0
while kill -0 "$loader" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { kill -KILL "$loader"; fail "the loader did not end on Ctrl-C"; }
  sleep 0.05
done
wait "$loader" || true
exec 3>&-
rm answer load.log track
cmp -s b.SNG ../song.before || fail "the song changed"
[ "$(ls -A | tr '\n' ' ')" = "a.TR3 b.SNG " ] || fail "left: $(ls -A)"
echo "Ctrl-C removed the temporary file and the lock"
