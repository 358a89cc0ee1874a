#!/bin/bash
# Builds the benchmarks (bench/) and runs each once on tiny roots made from
# the real buckets: a smoke check that they build, run and agree with pelk on
# the number of results. No timing is judged here; bench/run does that.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 bench/run --smoke
