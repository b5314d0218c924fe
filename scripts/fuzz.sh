#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang and runs it for the
# given number of seconds (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVORDA_FUZZ=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-fuzz json_fuzz
mkdir -p build-fuzz/corpus
cp tests/fuzz/corpus/* build-fuzz/corpus/ 2>/dev/null || true
build-fuzz/json_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 build-fuzz/corpus
