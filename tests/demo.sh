#!/bin/sh
# The demo: makes two songs, looks inside them, saves a track from one and loads it into
# the other, showing each command and what it prints. Run by the "demo" build target.
#   demo.sh BINDIR WORKDIR
set -eu
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"

"$bin/mksong" -v 1 -l 2400 -s 1 first.SNG
"$bin/mksong" -v 1 -l 800 -s 2 second.SNG
echo "Made first.SNG and second.SNG in $work"

show() {
  answer=$1
  shift
  echo
  echo "\$ $* <<< $answer"
  printf '%s\n' "$answer" | "$bin/$@"
}

# songinfo asks nothing: it only looks.
look() {
  echo
  echo "\$ songinfo $*"
  "$bin/songinfo" "$@"
}

look first second
show y quildex first 3
if [ -x "$bin/marvoln" ]; then
  show y marvoln second 5 first.TR3
fi
look second first.TR3
echo
echo "\$ ls -l $work"
ls -l
