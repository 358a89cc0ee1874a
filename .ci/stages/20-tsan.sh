#!/bin/bash
# ThreadSanitizer: builds the tsan preset and runs the end-to-end cases of the
# parallel commands (search, list) and the broken-tree cases under it.
#
# oneTBB hands tasks from thread to thread inside its own library; Debian's
# build of it is not instrumented, so ThreadSanitizer would see none of that
# synchronisation and report every hand-over as a race in our code. The stage
# therefore builds oneTBB with -fsanitize=thread from Debian's source package
# (the version of the installed libtbb-dev) into build/tsan-deps and builds
# pelk against it. tests/tsan.supp may silence reports inside oneTBB only.
# Any report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
deps=$repo/build/tsan-deps
prefix=$deps/prefix
jobs=$(nproc 2>/dev/null || echo 2)

log() { echo "tsan: $*"; }

./scripts/install-deps dpkg-dev xz-utils

# --- oneTBB built with ThreadSanitizer ----------------------------------------
# shellcheck source=../../scripts/lib/debian-source.sh
. "$repo/scripts/lib/debian-source.sh"
DEBSRC_DEPS=$deps
DEBSRC_LOG_NAME=tsan
tbb_pkg=$(debsrc_source_of libtbb-dev)
tbb_ver=$(debsrc_version_of libtbb-dev)
stamp=$prefix/.built-$tbb_pkg-$tbb_ver
if [ ! -e "$stamp" ]; then
  log "building $tbb_pkg $tbb_ver with -fsanitize=thread"
  # Emptied, not removed: build/tsan-deps may be a link to a shared folder.
  mkdir -p "$deps"
  find "$deps" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  debsrc_fetch "$tbb_pkg=$tbb_ver"
  tree=$(debsrc_unpack "$tbb_pkg" "$tbb_ver")
  debsrc_cmake_install tbb "$tree" "$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTBB_SANITIZE=thread "${DEBSRC_TBB_ARGS[@]}"
  rm -rf "$tree"
  touch "$stamp"
fi
tbb_dir=$(dirname "$(find "$prefix" -name TBBConfig.cmake | head -1)")

# --- pelk under ThreadSanitizer ---------------------------------------------------
cmake --preset tsan -DTBB_DIR="$tbb_dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs"
if ! ldd "$repo/build/tsan/pelk" | grep -q "$prefix/lib/libtbb"; then
  log "pelk is not linked with the instrumented oneTBB:"
  ldd "$repo/build/tsan/pelk"
  exit 1
fi

# Reports go to files (one per process), so that a report fails the stage
# even where a test would not look at the error stream. Workers run as an
# unprivileged user in some cases, so everyone may write there.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
chmod 1777 "$reports"
export TSAN_OPTIONS="suppressions=$repo/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
status=0
ctest --preset tsan --no-tests=error -R '^e2e\.(test_search.*|test_list|test_broken_trees)$' ||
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
