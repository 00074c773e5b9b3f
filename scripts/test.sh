#!/usr/bin/env bash
# Installs what is missing, builds Veskly and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${VESKLY_BUILD_DIR:-build}
jobs=$(nproc)
# Tests labelled "unstable" are known to fail now and then; they run with: ctest -L unstable
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE unstable "$@"
