#!/usr/bin/env bash
# Installs what is missing, builds Veskly and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${VESKLY_BUILD_DIR:-build}
jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
