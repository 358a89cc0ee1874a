#!/bin/bash
# Layout: the C++ files follow .clang-format (scripts/format --check), and no
# tracked text file has trailing white space, a carriage return or a missing
# final newline. Fuzz regression inputs are bytes, not text, and are left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/install-deps clang-format git

status=0
./scripts/format --check || status=1

# Tracked files that git sees as text (-I), byte-exact inputs left out.
mapfile -t text < <(git grep -I -l '' -- . ':(exclude)fuzz/regressions/*.json')
lint() {  # lint MESSAGE GREP-ARGS...: lists the files with a match
  local message=$1 hits
  shift
  hits=$(grep -n "$@" -- "${text[@]}" || true)
  if [ -n "$hits" ]; then
    echo "lint: $message:" >&2
    head -n 50 <<<"$hits" >&2
    status=1
  fi
}
# Trailing white space, except in the console examples of Markdown files:
# they show pelk's output byte for byte (scripts/check-readme-examples
# compares them), and some of its lines end in a blank.
hits=$(awk 'FNR == 1 { md = FILENAME ~ /[.]md$/; fence = 0; console = 0 }
  md && /^```/ { fence = !fence; console = fence && /^```console/; next }
  !console && /[[:blank:]]+$/ { print FILENAME ":" FNR ": " $0 }' "${text[@]}")
if [ -n "$hits" ]; then
  echo "lint: trailing white space:" >&2
  head -n 50 <<<"$hits" >&2
  status=1
fi
lint "carriage return" $'\r'
for file in "${text[@]}"; do
  if [ -s "$file" ] && [ -n "$(tail -c 1 "$file")" ]; then
    echo "lint: $file: no newline at the end" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "lint: ${#text[@]} text files clean"
exit "$status"
