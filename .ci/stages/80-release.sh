#!/bin/bash
# The release: scripts/release builds dist/ twice from the same commit, once
# in this checkout and once in a fresh clone of it at another path (sharing
# the provisioned libraries), and the two must be byte for byte the same.
# Then the archives hold what they should, the README's examples are what
# the shipped pelk prints, and the Scoop manifest is checked
# against Scoop's schema, against the zip, and by pelk itself, which reads it
# from a bucket of its own.
#   PELK_SHARED_DATA_DIR  folder with scoop-manifest-schema/ (default ../shared/data)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
data=${PELK_SHARED_DATA_DIR:-$repo/../shared/data}
schema=$data/scoop-manifest-schema/schema.json
# shellcheck disable=SC2016  # $version is for scripts/release, not for the shell
base_url='https://example.org/pelk/download/v$version'
homepage=https://example.org/pelk

log() { echo "release: $*"; }
fail() { echo "release: FAILED: $*" >&2; exit 1; }

./scripts/install-deps git unzip python3-jsonschema
[ -r "$schema" ] || fail "no Scoop schema at $schema"

work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/wine wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- Twice, compared --------------------------------------------------------------
./scripts/release --base-url "$base_url" --homepage "$homepage" --dist "$work/first"

commit=$(git rev-parse HEAD)
git clone -q --no-checkout "$repo" "$work/clone"
git -C "$work/clone" checkout -q --detach "$commit"
mkdir -p "$work/clone/build"
for deps in mingw-deps static-deps; do
  ln -s "$(realpath "build/$deps")" "$work/clone/build/$deps"
done
"$work/clone/scripts/release" --base-url "$base_url" --homepage "$homepage" --dist "$work/second"

for file in SHA256SUMS pelk.json; do
  cmp "$work/first/$file" "$work/second/$file" ||
    fail "two builds of $commit differ in $file: $(diff "$work/first/$file" "$work/second/$file")"
done
(cd "$work/second" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match its archives"
log "two builds of $commit, in two checkouts, gave the same archives"

dist=$work/first
version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$dist/pelk.json")
windows=pelk-$version-x86_64-windows
linux=pelk-$version-x86_64-linux
# shellcheck disable=SC2012  # the names are the release's own
[ "$(ls "$dist" | LC_ALL=C sort | tr '\n' ' ')" = "SHA256SUMS $linux.tar.gz $windows.zip pelk.json " ] ||
  fail "dist holds: $(ls "$dist")"

# --- What the archives hold -------------------------------------------------------
[ "$(unzip -Z1 "$dist/$windows.zip" | tr '\n' ' ')" = "pelk.exe LICENSE README.md THIRD-PARTY-NOTICES " ] ||
  fail "the zip holds: $(unzip -Z1 "$dist/$windows.zip")"
[ "$(tar -tzf "$dist/$linux.tar.gz" | tr '\n' ' ')" = \
  "$linux/ $linux/LICENSE $linux/README.md $linux/THIRD-PARTY-NOTICES $linux/pelk " ] ||
  fail "the tar.gz holds: $(tar -tzf "$dist/$linux.tar.gz")"
mkdir "$work/zip"
unzip -q "$dist/$windows.zip" -d "$work/zip"
tar -xzf "$dist/$linux.tar.gz" -C "$work"
exe=$work/zip/pelk.exe
pelk=$work/$linux/pelk
for folder in "$work/zip" "$work/$linux"; do
  if ! cmp LICENSE "$folder/LICENSE" || ! cmp README.md "$folder/README.md"; then
    fail "texts differ in $folder"
  fi
done

x86_64-w64-mingw32-objdump -t "$exe" | grep -q 'no symbols' || fail "pelk.exe is not stripped"
x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' && fail "pelk.exe has debugging sections"
nm "$pelk" 2>&1 | grep -q 'no symbols' || fail "pelk is not stripped"
ldd "$pelk" >/dev/null 2>&1 && fail "pelk loads shared libraries: $(ldd "$pelk")"
[ "$("$pelk" --version)" = "pelk $version" ] || fail "pelk --version: $("$pelk" --version)"

# Every library linked into each program has its section in the notices.
check_notices() {
  local file=$1
  shift
  for name in "$@"; do
    grep -qxF "  - $name" "$file" || fail "$file does not list $name"
    # The heading, then its origin, then the copyright file itself.
    awk -v name="$name" '
      $0 == name { found = 1; next }
      found == 1 && /^Debian (source )?package / { found = 2; next }
      found == 2 && /^=+$/ { found = 3; next }
      found == 3 && NF { lines++ }
      found == 3 && /^=+$/ { exit }
      END { exit !(lines > 5) }' "$file" || fail "$file has no copyright text for $name"
  done
}
common=(RE2 CLI11 "GCC runtime libraries (libstdc++, libgcc)")
check_notices "$work/zip/THIRD-PARTY-NOTICES" "${common[@]}" "MinGW-w64 runtime (C runtime, winpthreads)"
check_notices "$work/$linux/THIRD-PARTY-NOTICES" "${common[@]}" "GNU C Library"
log "the archives hold the stripped programs, LICENSE, README.md and the notices of every linked library"

# The README that ships shows what the shipped pelk prints.
python3 scripts/check-readme-examples "$pelk" || fail "the README's examples differ from pelk's output"

# --- The manifest ----------------------------------------------------------------
python3 - "$schema" "$dist/pelk.json" "$dist/$windows.zip" "$base_url" <<'PY' || fail "pelk.json"
import hashlib, json, sys
import jsonschema
schema_path, manifest_path, zip_path, base_url = sys.argv[1:]
schema = json.load(open(schema_path, encoding="utf-8"))
manifest = json.load(open(manifest_path, encoding="utf-8"))
jsonschema.Draft7Validator.check_schema(schema)
errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(manifest), key=str)
for error in errors:
    print(f"pelk.json: {'/'.join(map(str, error.absolute_path))}: {error.message}")
if errors:
    sys.exit(1)
x64 = manifest["architecture"]["64bit"]
with open(zip_path, "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
assert x64["hash"] == digest, f"hash {x64['hash']} is not the zip's {digest}"
version = manifest["version"]
zip_name = zip_path.rsplit("/", 1)[-1]
assert x64["url"] == base_url.replace("$version", version) + "/" + zip_name, x64["url"]
assert manifest["bin"] == "pelk.exe"
update = manifest["autoupdate"]["architecture"]["64bit"]["url"]
assert update.replace("$version", version) == x64["url"], update
print(f"pelk.json: valid against Scoop's schema; its hash is the zip's ({digest})")
PY

# pelk reads its own manifest from a bucket.
root=$work/root
mkdir -p "$root/buckets/pelk/bucket" "$root/apps"
cp "$dist/pelk.json" "$root/buckets/pelk/bucket/pelk.json"
python3 - "$dist/pelk.json" >"$work/describe.expected" <<'PY'
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
print(f'pelk in "pelk":\n  {m["description"]}\n  Version: {m["version"]}\n'
      f'  Homepage: {m["homepage"]}\n  License: {m["license"]}')
PY
printf "'pelk' bucket:\n  pelk (%s) \n" "$version" >"$work/search.expected"
check_reads() {
  local name=$1 scoop=$2
  shift 2
  SCOOP=$scoop "$@" describe pelk >"$work/describe.$name" || fail "$name describe pelk failed"
  SCOOP=$scoop "$@" search pelk >"$work/search.$name" || fail "$name search pelk failed"
  for command in describe search; do
    # pelk.exe prints line feeds as pelk does; Wine passes them through.
    diff -u "$work/$command.expected" "$work/$command.$name" || fail "$name $command pelk"
  done
}
check_reads pelk "$root" "$pelk"
log "pelk describe pelk and pelk search pelk show the manifest's version, description and licence"

# And the shipped pelk.exe, under Wine.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe,mscoree,mshtml=d"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot --init </dev/null >/dev/null 2>&1
[ "$(wine "$exe" --version | tr -d '\r')" = "pelk $version" ] || fail "pelk.exe --version"
check_reads pelk.exe "Z:${root//\//\\}" wine "$exe"
log "the zip's pelk.exe reads the manifest the same under Wine"
log "ok: $(tr '\n' ' ' <"$dist/SHA256SUMS")"
