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
tbb_pkg=$(dpkg-query -W -f='${source:Package}' libtbb-dev)
tbb_ver=$(dpkg-query -W -f='${source:Version}' libtbb-dev)
stamp=$prefix/.built-$tbb_pkg-$tbb_ver
if [ ! -e "$stamp" ]; then
  log "building $tbb_pkg $tbb_ver with -fsanitize=thread"
  rm -rf "$deps"
  mkdir -p "$deps/src" "$deps/apt/sources.list.d" "$deps/apt/lists/partial"
  # A private apt setup with the system's entries as deb-src; the system's own
  # configuration is left as it is.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$deps/apt/sources.list.d/$(basename "$f")"
  done
  touch "$deps/apt/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$deps/apt/sources.list"
  done
  apt_opts=(-o "Dir::Etc::SourceList=$deps/apt/sources.list"
    -o "Dir::Etc::SourceParts=$deps/apt/sources.list.d"
    -o "Dir::State::Lists=$deps/apt/lists")
  apt-get "${apt_opts[@]}" update -qq
  (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only -qq "$tbb_pkg=$tbb_ver")
  dpkg-source -q -x "$deps/src/${tbb_pkg}_${tbb_ver#*:}.dsc" "$deps/tree" >/dev/null
  cmake -S "$deps/tree" -B "$deps/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DTBB_SANITIZE=thread -DTBB_TEST=OFF \
    -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF >"$deps/build.log" 2>&1 ||
    { cat "$deps/build.log"; exit 1; }
  cmake --build "$deps/build" -j "$jobs" >>"$deps/build.log" 2>&1 ||
    { tail -50 "$deps/build.log"; exit 1; }
  cmake --install "$deps/build" >>"$deps/build.log" 2>&1 || { tail -50 "$deps/build.log"; exit 1; }
  rm -rf "$deps/tree" "$deps/build"
  touch "$stamp"
fi
tbb_dir=$(dirname "$(find "$prefix" -name TBBConfig.cmake | head -1)")

# --- pelk under ThreadSanitizer ---------------------------------------------------
cmake --preset tsan -DTBB_DIR="$tbb_dir" >/dev/null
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
