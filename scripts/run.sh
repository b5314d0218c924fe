#!/usr/bin/env bash
# Builds and starts the server: server mode, port 8899, data in ./data.
# Extra flags are passed on, e.g. scripts/run.sh -nobrowser
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/vorda -server -port 8899 -data ./data "$@"
