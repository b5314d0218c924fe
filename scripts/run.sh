#!/usr/bin/env bash
# Builds the server alone (the tests and benchmarks are built by their own
# commands) and starts it: server mode, port 8899, data in ./data.
# Extra flags are passed on, e.g. scripts/run.sh -nobrowser
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh vorda
exec build/vorda -server -port 8899 -data ./data "$@"
