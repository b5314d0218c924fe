#!/usr/bin/env bash
# Builds and runs every test: C++ tests through CTest, the front-end tests
# (node --test, with headless Chromium), then short fuzzing runs of the
# JSON, XLSX and CSV readers.
set -euo pipefail
cd "$(dirname "$0")/.."
VORDA_WITH_TEST_TOOLS=1 scripts/setup.sh
export TZ=Asia/Ho_Chi_Minh
# Every save and backup of every server the tests run also encodes the
# store whole and compares it with the encoding made from the kept slices.
export VORDA_SAVE_CHECK=1
ctest --test-dir build --output-on-failure -j "$(nproc)"
# Front-end functions and the browser tests against the built server.
VORDA_BIN=build/vorda node --test tests/web/
scripts/fuzz.sh 30
