#!/bin/bash
# The release: scripts/release builds dist/ twice from the same commit, once
# in this checkout and once in a fresh clone of it at another path (sharing
# the provisioned libraries), and the two must be byte for byte the same.
# Then the archives hold what they should: the notices of exactly the
# libraries linked (from the link maps), the README with every file it links
# to, the man page and the shell completions, loaded in bash, zsh and fish;
# the README's examples are what the shipped pelk and pelk.exe (under Wine)
# print; and the Scoop manifest and bucket are checked against Scoop's
# schema, against the zip and SHA256SUMS as Scoop's update tools read them,
# and by pelk itself, which reads the bucket as a bucket of its own.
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

./scripts/install-deps git unzip python3-jsonschema help2man man-db zsh fish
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

for file in SHA256SUMS pelk.json bucket/pelk.json; do
  cmp "$work/first/$file" "$work/second/$file" ||
    fail "two builds of $commit differ in $file: $(diff "$work/first/$file" "$work/second/$file")"
done
(cd "$work/second" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match its archives"
log "two builds of $commit, in two checkouts, gave the same archives"

dist=$work/first
version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$dist/pelk.json")
windows=pelk-$version-x86_64-windows
linux=pelk-$version-x86_64-linux
source=pelk-$version-source
# shellcheck disable=SC2012  # the names are the release's own
[ "$(ls "$dist" | LC_ALL=C sort | tr '\n' ' ')" = \
  "SHA256SUMS bucket $source.tar.gz $linux.tar.gz $windows.zip pelk.json " ] || fail "dist holds: $(ls "$dist")"
[ "$(ls "$dist/bucket")" = pelk.json ] || fail "dist/bucket holds: $(ls "$dist/bucket")"
cmp "$dist/pelk.json" "$dist/bucket/pelk.json" || fail "the bucket's pelk.json is not the release's"

# --- What the archives hold -------------------------------------------------------
# The texts, and every file the README links to (relative links only).
mapfile -t links < <(python3 - README.md <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
for target in sorted(set(re.findall(r"\]\(([^)#\s]+)", text))):
    if not re.match(r"[a-z]+:", target):
        print(target)
PY
)
[ "${#links[@]}" -gt 0 ] || fail "README.md has no relative links (the check below would be empty)"
texts=(LICENSE README.md CHANGELOG.md THIRD-PARTY-NOTICES completions/_pelk completions/pelk.bash
  completions/pelk.fish completions/pelk.ps1 "${links[@]}")
expected_files() {  # the files of an archive, sorted
  printf '%s\n' "$@" "${texts[@]}" | LC_ALL=C sort -u
}
[ "$(unzip -Z1 "$dist/$windows.zip" | LC_ALL=C sort)" = "$(expected_files pelk.exe)" ] ||
  fail "the zip holds: $(unzip -Z1 "$dist/$windows.zip"), not $(expected_files pelk.exe)"
[ "$(unzip -Z1 "$dist/$windows.zip" | head -1)" = pelk.exe ] || fail "pelk.exe is not the zip's first entry"
[ "$(tar -tzf "$dist/$linux.tar.gz" | grep -v '/$' | sed "s|^$linux/||" | LC_ALL=C sort)" = \
  "$(expected_files pelk pelk.1)" ] || fail "the tar.gz holds: $(tar -tzf "$dist/$linux.tar.gz")"
mkdir "$work/zip"
unzip -q "$dist/$windows.zip" -d "$work/zip"
tar -xzf "$dist/$linux.tar.gz" -C "$work"
exe=$work/zip/pelk.exe
pelk=$work/$linux/pelk
for folder in "$work/zip" "$work/$linux"; do
  for text in "${texts[@]}"; do
    [ "$text" = THIRD-PARTY-NOTICES ] && continue
    git show "$commit:$text" | cmp - "$folder/$text" || fail "$text differs in $folder from $commit's"
  done
done
log "the archives hold the README, every file it links to, the changelog and the completions"

# The source archive is this commit's tree.
mkdir "$work/source"
tar -xzf "$dist/$source.tar.gz" -C "$work/source"
[ "$(gzip -dc "$dist/$source.tar.gz" | sha256sum)" = \
  "$(git archive --format=tar --prefix="pelk-$version/" "$commit" | sha256sum)" ] ||
  fail "$source.tar.gz is not the tree of $commit"

x86_64-w64-mingw32-objdump -t "$exe" | grep -q 'no symbols' || fail "pelk.exe is not stripped"
x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' && fail "pelk.exe has debugging sections"
nm "$pelk" 2>&1 | grep -q 'no symbols' || fail "pelk is not stripped"
ldd "$pelk" >/dev/null 2>&1 && fail "pelk loads shared libraries: $(ldd "$pelk")"
[ "$("$pelk" --version)" = "pelk $version" ] || fail "pelk --version: $("$pelk" --version)"

# --- The notices: exactly the libraries whose code the link map names ---------
# Each archive or object file in a program's map (build/release-*/pelk.map),
# by the library it belongs to; pelk's own (relative paths, the build tree)
# has none. An input this table does not know fails the check.
library_of() {
  case $1 in
    */libc.a | */libm.a | */libm-*.a | */libmvec.a | */libpthread.a | */libdl.a | */librt.a | */crt1.o | */crti.o | */crtn.o)
      case $1 in */x86_64-w64-mingw32/*) echo "MinGW-w64 runtime (C runtime, winpthreads)" ;; *) echo "GNU C Library" ;; esac ;;
    */libstdc++.a | */libgcc.a | */libgcc_eh.a | */crtbegin*.o | */crtend.o) echo "GCC runtime libraries (libstdc++, libgcc)" ;;
    */x86_64-w64-mingw32/lib/*) echo "MinGW-w64 runtime (C runtime, winpthreads)" ;;
    */libre2.a) echo RE2 ;;
    */liburing.a) echo liburing ;;
    /*) echo "UNKNOWN $1" ;;
  esac
}
linked_libraries() {  # MAP: the libraries, one a line, and CLI11 (header-only, in the grammar)
  {
    sed -n '1,/^Discarded input sections/s/^\([^ (]*\.a\)(.*/\1/p' "$1"
    sed -n 's/^LOAD \(.*\.o\)$/\1/p' "$1"
  } | sort -u | while read -r file; do library_of "$file"; done
  echo CLI11
}
check_notices() {  # NOTICES MAP
  local file=$1 listed linked name
  listed=$(sed -n 's/^  - //p' "$file" | sort)
  linked=$(linked_libraries "$2" | sort -u)
  echo "$linked" | grep '^UNKNOWN' && fail "$2 names inputs of no known library (above)"
  [ "$listed" = "$linked" ] || fail "$file lists [$(echo $listed)], the link map [$(echo $linked)]"
  while read -r name; do
    # The heading, then its origin, then the texts.
    awk -v name="$name" '
      $0 == name { found = 1; next }
      found == 1 && /^Debian (source )?package / { found = 2; next }
      found == 2 && /^=+$/ { found = 3; next }
      found == 3 && NF { lines++ }
      found == 3 && /^=+$/ { exit }
      END { exit !(lines > 5) }' "$file" || fail "$file has no copyright text for $name"
  done <<<"$listed"
  # What is not linked has no text: GCC's other licences, DirectX headers,
  # libraries' examples, tests and packaging, the C library's utilities.
  for cut in 'GNU Free Documentation License' 'Artistic License' 'GNU GENERAL PUBLIC LICENSE' \
    d3d ddk/ 'examples/' 'test/common' 'Files: debian/' 'utilities associated'; do
    grep -qF "$cut" "$file" && fail "$file has text of what is not linked: $(grep -nF "$cut" "$file" | head -3)"
  done
  grep -q '^GCC RUNTIME LIBRARY EXCEPTION$' "$file" || fail "$file lacks the GCC Runtime Library Exception"
  grep -q 'the exception applies' "$file" || fail "$file does not say the runtime library exception applies"
}
check_notices "$work/zip/THIRD-PARTY-NOTICES" build/release-windows/pelk.map
check_notices "$work/$linux/THIRD-PARTY-NOTICES" build/release-linux/pelk.map
glibc=$(dpkg-query -W -f='${source:Package} ${source:Version}' libc6-dev)
for needed in 'GNU LESSER GENERAL PUBLIC LICENSE' 'Version 2.1, February 1999' 'Relinking pelk' \
  "$commit" "Debian's source package $glibc" "$source.tar.gz" 'cmake --preset static'; do
  grep -qF "$needed" "$work/$linux/THIRD-PARTY-NOTICES" ||
    fail "the Linux notices lack what the C library's licence asks for: $needed"
done
log "the notices name exactly the libraries in the link maps, with their texts; the Linux ones how to relink"

# The man page, made from pelk's help, names every subcommand and option.
man_page=$(MANWIDTH=100 man -l "$work/$linux/pelk.1" 2>&1) || fail "man cannot read pelk.1: $man_page"
for sub in search list hook unused-buckets describe; do
  for word in "$sub" $("$pelk" "$sub" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' ' '); do
    grep -qF -- "$word" <<<"$man_page" || fail "pelk.1 does not name $word of $sub"
  done
done
log "pelk.1 shows every subcommand and option of pelk's help"

# The completions, loaded in bash, zsh and fish.
scripts/check-completions "$pelk" "$work/$linux/completions" || fail "the shipped completions"

# The README that ships shows what the shipped pelk prints (in this disk's
# listing order) and what pelk.exe prints under Wine (as written).
python3 scripts/check-readme-examples "$pelk" || fail "the README's examples differ from pelk's output"

# --- The manifest ----------------------------------------------------------------
python3 - "$schema" "$dist/bucket/pelk.json" "$dist/$windows.zip" "$base_url" "$dist/SHA256SUMS" <<'PY' || fail "pelk.json"
import hashlib, json, re, sys
import jsonschema
schema_path, manifest_path, zip_path, base_url, sums_path = sys.argv[1:]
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
# What a bucket's maintainer runs (Scoop's checkver with -Update) does with
# it: the checkver regex takes the version from a page that links the zip,
# and autoupdate makes the url from it and takes the hash from the line of
# the zip in $baseurl/SHA256SUMS (Scoop's search for a file name in a text).
found = re.search(manifest["checkver"]["regex"], f'<a href="{x64["url"]}">{zip_name}</a>')
assert found and found.group(1) == version, f"checkver regex finds {found and found.group(1)}"
baseurl = x64["url"].rsplit("/", 1)[0]
hash_url = manifest["autoupdate"]["hash"]["url"].replace("$baseurl", baseurl)
assert hash_url == baseurl + "/SHA256SUMS", hash_url
sums = open(sums_path, encoding="utf-8").read()
line = re.search(r"([a-fA-F0-9]{32,128})[\x20\t]+.*" + re.escape(zip_name) + r"(?:[\x20\t]+\d+)?", sums)
assert line and line.group(1) == digest, "SHA256SUMS has no line for the zip with its hash"
print(f"pelk.json: valid against Scoop's schema; its hash is the zip's ({digest}); "
      "checkver and autoupdate find this release's version and hash")
PY

# pelk reads its own manifest from a bucket.
root=$work/root
mkdir -p "$root/buckets/pelk/bucket" "$root/apps"
rmdir "$root/buckets/pelk/bucket"
cp -r "$dist/bucket" "$root/buckets/pelk/bucket"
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
log "pelk describe pelk and pelk search pelk, on the bucket, show the manifest's version, description and licence"

# And the shipped pelk.exe, under Wine.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe,mscoree,mshtml=d"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot --init </dev/null >/dev/null 2>&1
[ "$(wine "$exe" --version | tr -d '\r')" = "pelk $version" ] || fail "pelk.exe --version"
check_reads pelk.exe "Z:${root//\//\\}" wine "$exe"
log "the zip's pelk.exe reads the manifest the same under Wine"
python3 scripts/check-readme-examples --wine "$exe" || fail "the README's examples differ from pelk.exe's output"
log "ok: $(tr '\n' ' ' <"$dist/SHA256SUMS")"
