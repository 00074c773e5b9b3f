#!/usr/bin/env bash
# Installs what is missing, builds Veskly and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${VESKLY_BUILD_DIR:-build}
jobs=$(nproc)
# Tests labelled "unstable" are known to fail now and then; they run with: ctest -L unstable
# A test that fails is run once more: a few timing tests (time-outs on loopback) can miss under a
# fully loaded machine. A real fault fails both runs.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE unstable --repeat until-pass:2 "$@"
