#!/usr/bin/env bash
# Installs what is missing, builds Veskly and runs every test, each once: a test that fails now and
# then is a fault to find (a timing assumption or a memory error), never one to retry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${VESKLY_BUILD_DIR:-build}
jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
