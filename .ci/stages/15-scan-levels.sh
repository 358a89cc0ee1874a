#!/bin/bash
# The JSON reader scans with AVX2 wherever the processor has it, and so does
# every other stage on such a machine. Here the whole suite (unit and
# end-to-end) runs with its scanning capped at SSE2, as on a processor
# without AVX2 (preset noavx2). The unit tests run every scanning level on
# their own in any build; this stage runs the program on the lower one.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/test noavx2
