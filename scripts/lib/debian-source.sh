# Building libraries from Debian's own source packages, at the versions of
# the installed -dev packages, so that every build of pelk links the same
# library code. Sourced (bash) by scripts/provision-mingw, which sets
#   DEBSRC_DEPS   the work folder: downloaded sources in src/, trees and
#                 builds in work/, a private apt setup in apt/
# and installs into a prefix of its own. Needs dpkg-dev and xz-utils.

debsrc_log() { echo "${DEBSRC_LOG_NAME:-debian-source}: $*"; }

# Source package and its version for an installed binary package.
debsrc_source_of() { dpkg-query -W -f='${source:Package}' "$1"; }
debsrc_version_of() { dpkg-query -W -f='${source:Version}' "$1"; }

# The .dsc of a source package version (the epoch is not in file names).
debsrc_dsc() { echo "$DEBSRC_DEPS/src/${1}_${2#*:}.dsc"; }

# Downloads the source packages PKG=VERSION... into $DEBSRC_DEPS/src through
# a private apt setup whose lists hold the system's own entries with deb-src
# for deb. The system's apt configuration is left as it is.
debsrc_fetch() {
  local apt_src=$DEBSRC_DEPS/apt f
  rm -rf "$apt_src"
  mkdir -p "$apt_src/sources.list.d" "$apt_src/lists/partial" "$DEBSRC_DEPS/src"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_src/sources.list.d/$(basename "$f")"
  done
  touch "$apt_src/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_src/sources.list"
  done
  local opts=(-o "Dir::Etc::SourceList=$apt_src/sources.list"
    -o "Dir::Etc::SourceParts=$apt_src/sources.list.d"
    -o "Dir::State::Lists=$apt_src/lists" -o APT::Sandbox::User=root)
  debsrc_log "fetching sources: $*"
  apt-get "${opts[@]}" update -qq
  (cd "$DEBSRC_DEPS/src" && apt-get "${opts[@]}" source --download-only -qq "$@")
}

# Unpacks PKG VERSION (downloaded before) with Debian's patches applied;
# prints the tree.
debsrc_unpack() {
  local tree="$DEBSRC_DEPS/work/$1-$2"
  rm -rf "$tree"
  mkdir -p "$DEBSRC_DEPS/work"
  dpkg-source -q -x "$(debsrc_dsc "$1" "$2")" "$tree" >/dev/null 2>&1 ||
    dpkg-source -x "$(debsrc_dsc "$1" "$2")" "$tree" >&2
  echo "$tree"
}

# Configures (Release unless ARGS say otherwise), builds and installs the
# CMake project in SRC into PREFIX; the log is shown only on failure.
#   debsrc_cmake_install NAME SRC PREFIX [CMAKE_ARG...]
debsrc_cmake_install() {
  local name=$1 src=$2 prefix=$3
  shift 3
  local build="$DEBSRC_DEPS/work/build-$name" jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$build.log" 2>&1 || { cat "$build.log" >&2; return 1; }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -50 "$build.log" >&2; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -50 "$build.log" >&2; return 1; }
  rm -rf "$build"
}
