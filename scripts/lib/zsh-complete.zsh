# Prints the completions that zsh offers for a command line, one a line:
#   zsh -f scripts/lib/zsh-complete.zsh COMPLETIONS_DIR "COMMAND LINE"
# It runs an interactive zsh on a pseudo-terminal (zsh/zpty), loads the
# completion functions of COMPLETIONS_DIR with compinit, types the line and
# a Tab, and reads back what compadd was given.
zmodload zsh/zpty
dir=$1 line=$2
zpty z zsh -f -i
zpty -w z "PS1=''; unsetopt zle_bracketed_paste 2>/dev/null; fpath=($dir \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a __hits; builtin compadd -A __hits "$@"
  local h; for h in $__hits; do print -r -- "<<$h>>"; done
}'
zpty -w z 'zstyle ":completion:*" list-prompt ""; zstyle ":completion:*" select-prompt ""; bindkey "^I" complete-word; print -r -- "<<READY>>"'
zpty -r z out '*<<READY>>*'
zpty -w -n z "$line"$'\t'
sleep 1
zpty -w z $'\C-u'"print -r -- '<<DONE>>'"
zpty -r z rest '*<<DONE>>*<<DONE>>*'
print -r -- "${out##*<<READY>>}$rest" | grep -o '<<[^>]*>>' | sed 's/^<<//; s/>>$//' | grep -v -x -e READY -e DONE | sort -u
zpty -d z
