#!/bin/bash
# ThreadSanitizer: builds the tsan preset and runs the work pool's unit tests
# and the end-to-end cases of the parallel commands (search, list), the
# broken-tree cases and the resource limits under it. pelk's pool is its own
# code, built instrumented like the rest, so ThreadSanitizer sees every
# hand-over between threads; nothing is suppressed. Any report fails the
# stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)

log() { echo "tsan: $*"; }

./scripts/install-deps
cmake --preset tsan -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs"

# Reports go to files (one per process), so that a report fails the stage
# even where a test would not look at the error stream. Workers run as an
# unprivileged user in some cases, so everyone may write there.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
chmod 1777 "$reports"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
status=0
ctest --preset tsan --no-tests=error \
  -R '^((Walk|Pool|ThreadsFor)\.|e2e\.(test_search.*|test_list|test_broken_trees|test_limits)$)' ||
  status=$?
found=0
for report in "$reports"/tsan*; do
  [ -e "$report" ] || continue
  found=1
  log "report $(basename "$report"):"
  cat "$report"
done
if [ "$found" -ne 0 ]; then
  log "ThreadSanitizer reported the problems above"
  exit 1
fi
[ "$status" -eq 0 ] || { log "tests failed under ThreadSanitizer"; exit "$status"; }
log "no reports"
