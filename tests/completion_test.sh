#!/bin/bash
# The bash completion, driven as bash drives it: COMP_WORDS and COMP_CWORD set, the
# program's function called, COMPREPLY read; in a scratch directory of songs, track files
# and others.
#   completion_test.sh DIR   (DIR holds the completion under each program's name)
dir=$(cd "$1" && pwd) || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0

# Each program's name must bring all three completions, whichever is loaded first.
for name in quildex marvoln songinfo; do
  registered=$(bash -c 'source "$1" && complete -p quildex marvoln songinfo' _ "$dir/$name")
  expected="complete -F _songtools_quildex quildex
complete -F _songtools_marvoln marvoln
complete -F _songtools_songinfo songinfo"
  if [ "$registered" != "$expected" ]; then
    echo "FAIL: sourcing $name registers:"$'\n'"$registered" >&2
    failures=$((failures + 1))
  fi
done

source "$dir/quildex"

touch -- a.SNG b.sng c.Sng -x.SNG 'my song.SNG' notes.txt a.TR3 b.tr0 c.TR10 a.TRX
mkdir d.SNG songs
touch songs/x.SNG songs/y.TR1 songs/z.txt

# check WORDS EXPECTED: WORDS is the command line up to the cursor, words split at "|"
# (the last is the one being completed, "" for a new one); EXPECTED is the completions,
# sorted, joined with "|".
check() {
  local -a words
  IFS='|' read -r -a words <<<"$1"
  [[ $1 == *'|' ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  "_songtools_${words[0]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1"$'\n'"  expected: $2"$'\n'"  got:      $got" >&2
    failures=$((failures + 1))
  fi
}

songs='-x.SNG|a.SNG|b.sng|d.SNG|my song.SNG|songs'
numbers='1|10|2|3|4|5|6|7|8|9'
# Songs in the first place, directories once each, names as they are.
check 'quildex|' "$songs"
check 'quildex|a' 'a.SNG'
check 'quildex|my\ s' 'my song.SNG'
check "quildex|'my" 'my song.SNG'
check 'quildex|"my song.SNG"' 'my song.SNG'
check 'quildex|songs/' 'songs/x.SNG'
check 'quildex|c' ''
check 'marvoln|' "$songs"
# Options only where a dash begins the first word.
check 'quildex|-' '--help|--version'
check 'marvoln|--v' '--version'
check 'quildex|--help|' ''
check 'marvoln|--version|' ''
# Track numbers second, track files third for marvoln alone, nothing after.
check 'quildex|a.SNG|' "$numbers"
check 'marvoln|a.SNG|1' '1|10'
check 'marvoln|a|7|' 'a.TR3|b.tr0|d.SNG|songs'
check 'marvoln|a|7|songs/' 'songs/y.TR1'
check 'quildex|a|3|' ''
check 'marvoln|a|7|a.TR3|' ''
# songinfo: songs and track files in any place, options before --.
check 'songinfo|' '-x.SNG|a.SNG|a.TR3|b.sng|b.tr0|d.SNG|my song.SNG|songs'
check 'songinfo|a.SNG|b' 'b.sng|b.tr0'
check 'songinfo|songs/' 'songs/x.SNG|songs/y.TR1'
check 'songinfo|-' '--help|--tsv|--version'
check 'songinfo|--' '--help|--tsv|--version'
check 'songinfo|--tsv|a.SNG|-' '--help|--version'
check 'songinfo|--ts|--' '--help|--version'
check 'songinfo|--|-' '-x.SNG'
check 'songinfo|--he|' ''
check 'songinfo|a.SNG|--version|' ''

# A name with a line feed is one name, and hidden names are offered as bash offers them.
mkdir lf
touch "lf/two"$'\n'"lines.SNG" lf/.hidden.SNG lf/other.txt
COMP_WORDS=(quildex lf/)
COMP_CWORD=1
COMPREPLY=()
_songtools_quildex
expected=("lf/.hidden.SNG" "lf/two"$'\n'"lines.SNG")
if [ "${#COMPREPLY[@]}" -ne 2 ] || [ "${COMPREPLY[0]}" != "${expected[0]}" ] ||
  [ "${COMPREPLY[1]}" != "${expected[1]}" ]; then
  echo "FAIL: quildex lf/: got ${#COMPREPLY[@]} names:" >&2
  printf '  [%s]\n' "${COMPREPLY[@]}" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures completion checks failed" >&2
  exit 1
fi
echo "completion: every case passed"
