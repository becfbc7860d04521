#!/bin/sh
# The demo: makes two songs, saves a track from one and loads it into the other, looks
# inside the result, and shows the session as a terminal would: each command, the answer
# typed after the question, and what the programs print. Run by the "demo" build target; the README's
# example session is this output, checked by the readme_session test.
#   demo.sh BINDIR WORKDIR
set -eu
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
said=$(mktemp)
trap 'rm -f "$said"' EXIT

"$bin/mksong" -v 1 -l 2400 -s 1 first.SNG
"$bin/mksong" -v 1 -l 800 -s 2 second.SNG
echo "Made first.SNG and second.SNG in $work"
echo

# show ANSWER PROGRAM ARGS...: runs the program with ANSWER on standard input. The
# question is the only " -> " followed by anything but a blank; the answer goes there,
# as the terminal echoes it. Bytes are matched as bytes, whatever the locale's encoding.
show() {
  answer=$1
  shift
  echo "\$ $*"
  status=0
  printf '%s\n' "$answer" | "$bin/$@" >"$said" 2>&1 || status=$?
  LC_ALL=C sed "s/ -> \([^ ]\)/ -> $answer\\n\1/" "$said"
  return "$status"
}

show y quildex first 3
show y marvoln second 5 first.TR3
# songinfo asks nothing: it only looks.
echo "\$ songinfo second first.TR3"
"$bin/songinfo" second first.TR3
echo
echo "\$ ls"
ls -C -w 80
