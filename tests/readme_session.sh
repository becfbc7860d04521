#!/bin/sh
# Keeps the README's example session true: the indented block behind the README's
# "example session" marker must be what the demo prints from its first command on, as the
# README holds it (indented four spaces, trailing blanks stripped).
#   readme_session.sh README PROGRAM...   (the programs the demo runs, mksong among them)
set -eu
readme=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
for program in "$@"; do ln -s "$program" "$scratch/bin/"; done

LC_ALL=C.UTF-8 sh "$(dirname "$0")/demo.sh" "$scratch/bin" "$scratch/work" >"$scratch/demo"
LC_ALL=C sed -n '/^\$ /,$p' "$scratch/demo" |
  LC_ALL=C sed -e 's/[[:blank:]]*$//' -e 's/^./    &/' >"$scratch/printed"

# The block: indented lines and the empty lines between them, up to the first other line.
awk '
  /^<!-- example session/ { in_block = 1; next }
  !in_block { next }
  /^    / { printf "%s", blanks; blanks = ""; seen = 1; print; next }
  /^$/ { if (seen) blanks = blanks "\n"; next }
  seen { exit }
' "$readme" >"$scratch/readme"

if [ ! -s "$scratch/readme" ]; then
  echo "no example session found in $readme" >&2
  exit 1
fi
diff -u "$scratch/readme" "$scratch/printed"
