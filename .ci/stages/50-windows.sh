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

# The version resource and the application manifest, read back from
# pelk.exe by windres (which parses the resources of a PE file).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw/CMakeCache.txt)
if [ "$(wine build/mingw/pelk.exe --version)" != "pelk $version" ]; then
  echo "pelk.exe --version does not give the project version $version" >&2
  exit 1
fi
x86_64-w64-mingw32-windres -J coff -O rc -i build/mingw/pelk.exe -o build/mingw/pelk-read-back.rc
python3 - build/mingw/pelk-read-back.rc "$version" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
text, version = open(sys.argv[1], encoding="utf-8").read(), sys.argv[2]
def fail(why):
    sys.exit(f"pelk.exe resources: {why}\n{text}")
quad = ", ".join(version.split(".") + ["0"])
for key in ("FILEVERSION", "PRODUCTVERSION"):
    if not re.search(rf"^ {key} {quad}$", text, re.M):
        fail(f"{key} is not {quad}")
values = dict(re.findall(r'^\s*VALUE "(\w+)", "(.*)"$', text, re.M))
expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "pelk",
            "OriginalFilename": "pelk.exe"}
for key, value in expected.items():
    if values.get(key) != value:
        fail(f"{key} is {values.get(key)!r}, not {value!r}")
for key in ("FileDescription", "LegalCopyright"):
    if not values.get(key):
        fail(f"no {key}")
# The manifest (type 24) is one string of quoted lines in the listing.
block = re.search(r"^1 24 .*?\nBEGIN\n(.*?)\nEND", text, re.M | re.S)
if not block:
    fail("no application manifest")
xml = "".join(re.findall(r'^\s*"(.*)"$', block.group(1), re.M))
xml = xml.replace('""', '"').replace("\\n", "\n").replace("\\t", "\t")
root = ET.fromstring(xml)
ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "c": "urn:schemas-microsoft-com:compatibility.v1",
      "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
level = root.find(".//v3:requestedExecutionLevel", ns)
if level is None or level.get("level") != "asInvoker":
    fail("the manifest does not ask for asInvoker")
oses = {e.get("Id") for e in root.findall(".//c:supportedOS", ns)}
if "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" not in oses:
    fail("the manifest does not name Windows 10 and 11 as supported")
long_paths = root.find(".//ws:longPathAware", ns)
if long_paths is None or long_paths.text != "true":
    fail("the manifest does not declare longPathAware")
print(f"pelk.exe resources: version {version} ({quad}), {values['FileDescription']!r}; "
      "manifest: asInvoker, Windows 10 and 11, longPathAware")
PY
if x86_64-w64-mingw32-objdump -p build/mingw/pelk.exe | grep -q '^Time/Date.*[1-9]'; then
  echo "pelk.exe carries a link time stamp" >&2
  exit 1
fi

ctest --preset mingw -j "$jobs"
elapsed "tests"
python3 scripts/check-readme-examples --wine build/mingw/pelk.exe  # the README's examples, as pelk.exe prints them
