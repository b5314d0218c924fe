#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (only what is missing), then
# configures and builds the targets named as arguments, or every target
# (the server, the tests, the benchmarks) when none is named. Used by
# run.sh (the server alone), test.sh (everything) and bench.sh (the
# benchmarks).
#   scripts/setup.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config tzdata ca-certificates
  libboost-dev libcpp-httplib-dev libsimdjson-dev libfmt-dev libssl-dev libzip-dev zlib1g-dev libexpat1-dev libicu-dev
  libgtest-dev
)
if [[ "${VORDA_WITH_TEST_TOOLS:-0}" == 1 ]]; then
  # clang for the fuzz run; chromium for the browser tests; LibreOffice
  # Calc for the spreadsheet round trips; a CUPS scheduler and its clients
  # for the print tests' private scheduler, and cups for the socket backend
  # that sends its raw jobs to the test's printer; zbar-tools (zbarimg) to
  # read back the barcodes and QR codes the pages draw; iproute2 for the
  # network of the LAN search's test, in a namespace of its own.
  packages+=(clang libclang-rt-14-dev chromium libreoffice-calc-nogui cups-daemon cups-client cups zbar-tools iproute2)
fi

missing=()
for p in "${packages[@]}"; do
  if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  sudo=""
  if [[ "$(id -u)" != 0 ]]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front-end's npm packages (html2canvas, embedded into the program, and
# playwright-core for the browser tests), exactly as the lock file says.
if [[ -f package-lock.json ]] && [[ ! -d node_modules || package-lock.json -nt node_modules ]]; then
  npm ci --no-audit --no-fund
  touch node_modules
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build "$@"
