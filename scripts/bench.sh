#!/usr/bin/env bash
# Builds the benchmarks it runs (scripts/setup.sh; the sale benchmark also
# the server) and runs them on a large synthetic store: first the store
# benchmark (encoding and decoding against Node's
# JSON.stringify and JSON.parse of the same document, and the global lock's
# share of a save), then the sale benchmark (the built server on 127.0.0.1
# with 8 clients: a sale's latency against GET /api/me, the product list
# against Node's JSON.stringify of the same reply, and checkOut of a 20-line
# document), then the report benchmark (every named report for one day
# against the whole year), pinned to one processor (VORDA_BENCH_CPU, default
# 0) so that the machine's other work moves it less, and last the import
# benchmark (a products file of 2,000 and of 20,000 rows imported onto 20,000
# products through the real handler chain, with GET /api/me's latency while
# the large one runs).
#   scripts/bench.sh [store|sale|report|import] [flags]
# A first word store, sale, report or import runs only that one. Flags are passed on:
# to all, only those all take (-reps N, -tmp DIR), e.g. scripts/bench.sh -tmp
# /var/tmp, or
# scripts/bench.sh sale -rounds 500, scripts/bench.sh report -day 2024-12-30
set -euo pipefail
cd "$(dirname "$0")/.."
which=all
if [[ "${1:-}" == store || "${1:-}" == sale || "${1:-}" == report || "${1:-}" == import ]]; then
  which=$1
  shift
fi
if [[ "$which" == all ]]; then
  scripts/setup.sh bench_store bench_sale bench_report bench_import
else
  scripts/setup.sh "bench_$which"
fi
if [[ "$which" == all || "$which" == store ]]; then
  build/bench_store "$@"
fi
if [[ "$which" == all ]]; then
  echo
fi
if [[ "$which" == all || "$which" == sale ]]; then
  build/bench_sale "$@"
fi
if [[ "$which" == all ]]; then
  echo
fi
if [[ "$which" == all || "$which" == report ]]; then
  taskset -c "${VORDA_BENCH_CPU:-0}" build/bench_report "$@"
fi
if [[ "$which" == all ]]; then
  echo
fi
if [[ "$which" == all || "$which" == import ]]; then
  build/bench_import "$@"
fi
