#!/bin/bash
# clang as a normal build: the whole suite (unit, compile-fail and end-to-end
# tests) built with clang 16 instead of GCC (preset clang), warnings as
# errors. The program's output is the same byte for byte whichever compiler
# built it.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/test clang
