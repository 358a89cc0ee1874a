#!/bin/bash
# Windows: cross-builds pelk.exe with MinGW-w64 (dependencies provisioned from
# Debian's source packages), checks that it is self-contained, and runs the
# Windows unit tests and the end-to-end tests against pelk.exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
elapsed() { echo "== windows: $1 after $((SECONDS - started)) s"; }

./scripts/provision-mingw
elapsed "provisioning"

# A Wine prefix of our own, made before the build: the test discovery that
# follows the link of pelk_tests.exe already runs it, and a fresh prefix
# takes longer to make than discovery waits. Wine's background services
# inherit the streams of the process that starts them, so they get none of
# ours; they are stopped when the stage ends.
export WINEPREFIX=$PWD/build/mingw/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe,mscoree,mshtml=d"
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1 || true  # already running for this prefix
wine wineboot --init </dev/null >/dev/null 2>&1
elapsed "Wine prefix"

# Warnings are errors here too; the cross-built dependencies' headers are
# system headers (imported targets), so only pelk's own code is judged.
cmake --preset mingw -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset mingw -j "$jobs"
elapsed "build"

# One self-contained program: it imports system DLLs only.
imports=$(x86_64-w64-mingw32-objdump -p build/mingw/pelk.exe | sed -n 's/^\s*DLL Name: //p')
echo "pelk.exe imports: $(echo "$imports" | tr '\n' ' ')"
system_dlls='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|api-ms-win-.*|advapi32|shell32|ole32|oleaut32|user32|shlwapi|bcrypt|ws2_32)\.dll$'
if echo "$imports" | grep -viE "$system_dlls"; then
  echo "pelk.exe needs DLLs that Windows does not ship (above)" >&2
  exit 1
fi

ctest --preset mingw -j "$jobs"
elapsed "tests"
