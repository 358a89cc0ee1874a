# bash completion for pelk (and pelk.exe, as WSL and MSYS2 call it).
# Load it in ~/.bashrc:   source /path/to/pelk.bash
# or install it as ~/.local/share/bash-completion/completions/pelk
# (with a copy or link named pelk.exe for WSL and MSYS2).

_pelk_buckets() {
  local root=${SCOOP:-$HOME/scoop}
  [ -d "$root/buckets" ] && command ls -1 "$root/buckets" 2>/dev/null
}

_pelk() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="search list hook unused-buckets describe"
  local i sub="" opts
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) sub=${COMP_WORDS[i]}; break ;;
    esac
  done
  COMPREPLY=()
  case $sub in
    "") if [[ $cur == -* ]]; then opts="-h --help -V --version"; else opts="$commands help"; fi ;;
    search) opts="-C --case-sensitive -b --bucket -I --installed -h --help" ;;
    list) opts="-b --bucket --json -h --help" ;;
    hook) opts="-D --disable -n --nix -h --help" ;;
    unused-buckets) opts="-h --help" ;;
    describe) opts="-b --bucket -h --help" ;;
    help) opts=$commands ;;
    *) return 0 ;;
  esac
  case $sub:$prev in
    hook:-D | hook:--disable) opts=$commands ;;
    *:-b | *:--bucket) opts=$(_pelk_buckets) ;;
  esac
  local IFS=$'\n'
  # shellcheck disable=SC2207  # one word per line
  COMPREPLY=($(IFS=$' \t\n' compgen -W "$opts" -- "$cur"))
}
complete -F _pelk pelk pelk.exe
