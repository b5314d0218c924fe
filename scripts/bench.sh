#!/usr/bin/env bash
# Builds (scripts/setup.sh) and runs the store benchmark: encoding and
# decoding of a large synthetic store against Node's JSON.stringify and
# JSON.parse of the same document, and the global lock's share of a save.
# Extra flags are passed on, e.g. scripts/bench.sh -reps 3 -tmp /var/tmp
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/bench_store "$@"
