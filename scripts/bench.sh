#!/usr/bin/env bash
# Builds (scripts/setup.sh) and runs the benchmarks on a large synthetic
# store: first the store benchmark (encoding and decoding against Node's
# JSON.stringify and JSON.parse of the same document, and the global lock's
# share of a save), then the sale benchmark (the built server on 127.0.0.1
# with 8 clients: a sale's latency against GET /api/me, the product list
# against Node's JSON.stringify of the same reply, and checkOut of a 20-line
# document).
#   scripts/bench.sh [store|sale] [flags]
# A first word store or sale runs only that one. Flags are passed on: to both,
# only those both take (-reps N, -tmp DIR), e.g. scripts/bench.sh -tmp /var/tmp
# or scripts/bench.sh sale -rounds 500
set -euo pipefail
cd "$(dirname "$0")/.."
which=all
if [[ "${1:-}" == store || "${1:-}" == sale ]]; then
  which=$1
  shift
fi
scripts/setup.sh
if [[ "$which" != sale ]]; then
  build/bench_store "$@"
fi
if [[ "$which" == all ]]; then
  echo
fi
if [[ "$which" != store ]]; then
  build/bench_sale "$@"
fi
