#!/usr/bin/env bash
# Installs what is missing, builds Veskly and runs every test, each once: a test that fails now and
# then is a fault to find (a timing assumption or a memory error), never one to retry.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests need neither the benchmarks nor the screenshot tools (scripts/run.sh builds them).
bash scripts/build.sh -DVESKLY_BUILD_TOOLS=OFF
# The C++ sources keep the checked-in layout; a change that does not fails here with the lines to mend.
if git -c safe.directory="$PWD" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -c safe.directory="$PWD" ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
fi
# No two folders of src/ include each other (ARCHITECTURE.md); a circle fails here with its includes.
python3 scripts/include-graph.py >/dev/null
build=${VESKLY_BUILD_DIR:-build}
jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
