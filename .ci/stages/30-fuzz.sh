#!/bin/bash
# Fuzzing: builds the libFuzzer targets (fuzz/) with clang-16 under
# AddressSanitizer and UndefinedBehaviorSanitizer, seeds them from the real
# manifests and the JSONTestSuite cases in ../shared/data and from
# fuzz/regressions, and runs each for a bounded time. Then each target reads
# large generated inputs (4 MB), which a linear reader takes seconds for and
# a quadratic one hours: each must finish within a minute. Fails on any
# crash, leak, sanitizer report, failed check, time-out or memory blow-up;
# prints what each target ran.
#   PELK_FUZZ_SECONDS   fuzzing time per target (default 60)
#   PELK_SHARED_DATA_DIR  folder with the data archives (default ../shared/data)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
data=${PELK_SHARED_DATA_DIR:-$repo/../shared/data}
seconds=${PELK_FUZZ_SECONDS:-60}
build=$repo/build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
targets="json_value_fuzzer manifest_fuzzer install_fuzzer"

log() { echo "fuzz: $*"; }

./scripts/install-deps clang-16 libclang-rt-16-dev

for archive in scoop-buckets-main-extras.tar.gz jsontestsuite-parsing.tar.gz; do
  [ -r "$data/$archive" ] || { log "missing seed archive $data/$archive"; exit 1; }
done

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELK_BUILD_FUZZ=ON -DPELK_BUILD_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seeds=$work/seeds
mkdir -p "$seeds/install" "$work/large"
tar -xzf "$data/scoop-buckets-main-extras.tar.gz" -C "$seeds"
tar -xzf "$data/jsontestsuite-parsing.tar.gz" -C "$seeds"
# Install records in the shapes the package manager writes them.
i=0
for record in \
  '{"bucket":"main","architecture":"64bit"}' \
  '{"bucket":"extras","architecture":"32bit","hold":true}' \
  '{"url":"https://example.org/app.json","architecture":"arm64"}' \
  '{"bucket":"main","url":"https://example.org/x.json","hold":false,"architecture":null}' \
  '{}' '[]' '["main",true,"https://example.org/a.json","64bit"]' \
  $'\xef\xbb\xbf{\r\n    "bucket": "versions",\r\n    "architecture": "64bit"\r\n}'; do
  printf '%s' "$record" >"$seeds/install/$i.json"
  i=$((i + 1))
done

# Large inputs: about 4 MB each of the shapes a reader is most likely to
# handle in more than linear time.
python3 - "$work/large" <<'PY'
import sys
from pathlib import Path
out = Path(sys.argv[1])
n = 4 << 20
deep = "[" * 125 + "]" * 125  # with the outer object and array: 127 levels
shapes = {
    "long-string": '{"version":"' + "a" * n + '"}',
    "escapes": '{"version":"' + "\\u00e9\\n\\\"" * (n // 14) + '"}',
    "many-members": "{" + ",".join(f'"k{i}":{i}' for i in range(n // 12)) + ',"version":"1"}',
    "repeated-key": "{" + ",".join('"notes":"x"' for _ in range(n // 12)) + "}",
    "long-array": '{"version":"1","bin":[' + ",".join('"x"' for _ in range(n // 4)) + "]}",
    "deep-arrays": '{"version":"1","x":[' + ",".join(deep for _ in range(n // 256)) + "]}",
    "too-deep": '{"version":"1","x":' + "[" * n + "}",
    "numbers": "[" + ",".join("-1.5e-300" for _ in range(n // 10)) + "]",
    "long-integer": '{"version":"1","x":' + "1" * n + "}",
    "long-fraction": '{"version":"1","x":0.' + "0" * n + "1e-" + "9" * 1000 + "}",
    "whitespace": " \t\r\n" * (n // 4) + "{}",
}
for name, text in shapes.items():
    (out / f"{name}.json").write_text(text)
PY

summary=()
for target in $targets; do
  bin=$build/fuzz/$target
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  case $target in
    install_fuzzer) seed_dirs=("$seeds/install" "$seeds/test_parsing" "$seeds/main/bucket") ;;
    *) seed_dirs=("$seeds/main/bucket" "$seeds/extras/bucket" "$seeds/test_parsing") ;;
  esac
  log "$target: fuzzing for ${seconds}s"
  status=0
  # Short inputs reach every path of a reader and run fastest; long inputs
  # are the business of the large-input pass below.
  "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=2 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -dict="$repo/fuzz/json.dict" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" \
    "$corpus" "${seed_dirs[@]}" "$repo/fuzz/regressions" >"$work/$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: |runtime error:|fuzz check failed' "$work/$target.log"; then
    tail -60 "$work/$target.log"
    for a in "$artifacts"/*; do
      [ -e "$a" ] || continue
      log "input that failed ($a), base64:"
      head -c 65536 "$a" | base64
    done
    log "$target FAILED (status $status)"
    exit 1
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -1)
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$work/$target.log")
  cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([^ ]+).*/cov \1 ft \2 corpus \3/p' <<<"$done_line")
  summary+=("$target: $execs executions, $cov")

  log "$target: large inputs"
  status=0
  "$bin" -timeout=60 -rss_limit_mb=4096 -malloc_limit_mb=4096 "$work/large"/*.json \
    >"$work/$target-large.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: |runtime error:|fuzz check failed' "$work/$target-large.log"; then
    tail -40 "$work/$target-large.log"
    log "$target FAILED on a large input (status $status)"
    exit 1
  fi
  slowest=$(sed -nE 's|^Executed .*/([^/]+) in ([0-9]+) ms$|\2 ms (\1)|p' "$work/$target-large.log" |
    sort -n | tail -1)
  summary+=("  large inputs: all read in time; slowest ${slowest:-n/a}")
done

log "summary"
printf '  %s\n' "${summary[@]}"
