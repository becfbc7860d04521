# bash completion for quildex, marvoln and songinfo
#
# One file for the three programs: it is installed under each program's name (the last
# two as links), as bash-completion's loader looks a command's completion up by its
# name, and sourcing it under any of them sets up all three.

# The word as the program will get it: bash hands it over as typed, backslashes and an
# opening quote included, and compgen matches names literally.
_songtools_dequote() {
  local word=$1 out= i
  case $word in
    \'*) out=${word#\'} out=${out%\'} ;;
    \"*) out=${word#\"} out=${out%\"} ;;
    *)
      for ((i = 0; i < ${#word}; i++)); do
        [[ ${word:i:1} == \\ ]] && ((i++))
        out+=${word:i:1}
      done
      ;;
  esac
  printf '%s' "$out"
}

# _songtools_files CUR PATTERN...: adds to COMPREPLY the directories that begin with CUR,
# to go on into, and the files that begin with CUR and match one of the patterns. Names
# come from a glob, not from compgen's lines, as a name may hold a line feed; hidden
# ones too, as compgen gives them.
_songtools_files() {
  local cur name pattern options
  cur=$(_songtools_dequote "$1")
  shift
  # Outside a completion (a test calling the function) there is no option to set.
  compopt -o filenames 2>/dev/null
  options=$(shopt -p dotglob nullglob)
  shopt -s dotglob nullglob
  for name in "$cur"*; do
    if [[ -d $name ]]; then
      COMPREPLY+=("$name")
      continue
    fi
    for pattern; do
      # shellcheck disable=SC2053 # the pattern is a pattern
      if [[ $name == $pattern ]]; then
        COMPREPLY+=("$name")
        break
      fi
    done
  done
  eval "$options"
}

_songtools_words() {
  local name
  while IFS= read -r name; do
    COMPREPLY+=("$name")
  done < <(compgen -W "$1" -- "$2")
}

# quildex SONG TRACK and marvoln SONG TRACK TRACKFILE; --help and --version stand alone.
_songtools_song_track() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} == --* ]] && return
  case $COMP_CWORD in
    1)
      if [[ $cur == -* ]]; then
        _songtools_words '--help --version' "$cur"
      else
        _songtools_files "$cur" '*.SNG' '*.sng'
      fi
      ;;
    2) _songtools_words '1 2 3 4 5 6 7 8 9 10' "$cur" ;;
    3) [[ $1 == marvoln ]] && _songtools_files "$cur" '*.TR[0-9]' '*.tr[0-9]' ;;
  esac
}

_songtools_quildex() { _songtools_song_track quildex; }
_songtools_marvoln() { _songtools_song_track marvoln; }

# songinfo [--tsv] FILE...: options anywhere before --, as songinfo takes them, and as
# short as they stay unambiguous.
_songtools_songinfo() {
  local cur=${COMP_WORDS[COMP_CWORD]} word i options='--help --version' tsv=
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -- ]] && break
    ((${#word} > 2)) || continue
    # songinfo stops at --help or --version and reads nothing after them.
    [[ --help == "$word"* || --version == "$word"* ]] && return
    [[ --tsv == "$word"* ]] && tsv=1
  done
  if ((i == COMP_CWORD)) && [[ $cur == -* ]]; then
    [[ $tsv ]] || options+=' --tsv'
    _songtools_words "$options" "$cur"
    return
  fi
  _songtools_files "$cur" '*.SNG' '*.sng' '*.TR[0-9]' '*.tr[0-9]'
}

complete -F _songtools_quildex quildex
complete -F _songtools_marvoln marvoln
complete -F _songtools_songinfo songinfo
