#!/bin/sh
# Ctrl-C at the saver's question, and while the Windows loader writes the new song: the temporary file and the lock go,
# the song stays as it was, and the loader ends with STATUS_CONTROL_C_EXIT, 0xC000013A, as
# Windows programs end on Ctrl-C (Wine gives Linux its low byte, 58). The track file is a
# FIFO that holds back the track's data, so the loader waits with its temporary file made;
# Wine turns the SIGINT a terminal sends on Ctrl-C into the console's CTRL_C_EVENT.
#   windows-ctrl-c.sh WORK_DIR MKSONG QUILDEX MARVOLN WINE_COMMAND...
set -eu
work=$1 mksong=$2 quildex=$3 marvoln=$4
shift 4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Ctrl-C for the program $1, logging to $2; it must end at once, as on Ctrl-C.
interrupt() {
  kill -INT "$1"
  tries=0
  while kill -0 "$1" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { kill -KILL "$1"; fail "no end on Ctrl-C"; }
    sleep 0.05
  done
  status=0
  wait "$1" || status=$?
  [ "$status" = 58 ] || { cat "$2"; fail "status $status after Ctrl-C"; }
}
rm -rf "$work"
mkdir -p "$work/run"
cd "$work/run"
"$@" "$mksong" -v 1 -l 50 -s 1 b.SNG
"$@" "$mksong" -v 1 -l 5000 -s 2 a.SNG
echo y | "$@" "$quildex" a 3 >save.log 2>&1 || { cat save.log; fail "the save failed"; }

# At the question, the reply not yet typed.
mkfifo reply
"$@" "$quildex" a 4 <reply >save.log 2>&1 &
saver=$!
exec 4>reply
tries=0
until grep -q -- '-> ' save.log; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { kill "$saver"; cat save.log; fail "no question"; }
  sleep 0.05
done
interrupt "$saver" save.log
exec 4>&-
[ ! -e a.TR4 ] || fail "a.TR4 made after Ctrl-C at the question"
rm a.SNG save.log reply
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
interrupt "$loader" load.log
exec 3>&-
rm answer load.log track
cmp -s b.SNG ../song.before || fail "the song changed"
[ "$(ls -A | tr '\n' ' ')" = "a.TR3 b.SNG " ] || fail "left: $(ls -A)"
echo "Ctrl-C removed the temporary file and the lock, and ended with STATUS_CONTROL_C_EXIT"
