#!/usr/bin/env bash
# Builds the readers' libFuzzer targets (JSON, workbook, CSV) with clang and runs
# each for the given number of seconds (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVORDA_FUZZ=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-fuzz json_fuzz xlsx_fuzz csv_fuzz
mkdir -p build-fuzz/corpus build-fuzz/corpus-xlsx build-fuzz/corpus-csv
cp tests/fuzz/corpus/* build-fuzz/corpus/ 2>/dev/null || true
cp tests/fuzz/corpus-xlsx/* build-fuzz/corpus-xlsx/ 2>/dev/null || true
cp tests/fuzz/corpus-csv/* build-fuzz/corpus-csv/ 2>/dev/null || true
build-fuzz/json_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -artifact_prefix=build-fuzz/ build-fuzz/corpus
build-fuzz/xlsx_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 -artifact_prefix=build-fuzz/ build-fuzz/corpus-xlsx
build-fuzz/csv_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -artifact_prefix=build-fuzz/ build-fuzz/corpus-csv
