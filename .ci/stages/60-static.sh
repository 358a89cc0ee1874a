#!/bin/bash
# The self-contained Linux build (preset static: every library linked from
# the archives of Debian's packages): the whole suite against it, and a check
# that the program needs no shared library at all.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/test static
if ldd build/static/pelk >/dev/null 2>&1; then
  echo "static: build/static/pelk loads shared libraries:" >&2
  ldd build/static/pelk >&2
  exit 1
fi
echo "static: build/static/pelk is self-contained"
