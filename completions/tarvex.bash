# bash completion for tarvex                                -*- shell-script -*-
#
# tarvex takes one mode switch and, for -d, -p and -m, exactly three paths:
#   tarvex -d file1 file2 output
#   tarvex -p file1 diff  output
#   tarvex -m diff1 diff2 output
#   tarvex -h
# The switch is completed first, then file names for the three paths, and
# nothing after them. The output path may also be "-" (standard output).

_tarvex() {
  local cur words cword
  if declare -F _init_completion >/dev/null 2>&1; then
    # Keeps ':' and '=' inside words, and completes after redirections.
    _init_completion -n := || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}
  fi
  COMPREPLY=()

  if ((cword == 1)); then
    mapfile -t COMPREPLY < <(compgen -W '-d -p -m -h' -- "$cur")
    return
  fi

  case ${words[1]} in
    -d | -p | -m) ;;
    *) return ;;  # -h takes nothing; an unknown switch gets no help
  esac
  ((cword <= 4)) || return

  if declare -F _filedir >/dev/null 2>&1; then
    _filedir
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  if ((cword == 4)) && [[ -z $cur || $cur == - ]]; then
    COMPREPLY+=(-)
  fi
} && complete -F _tarvex tarvex

# ex: filetype=sh
