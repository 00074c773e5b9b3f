#!/usr/bin/env bash
# Configures and builds Veskly into build/ (Ninja, ccache when present). Arguments go to the
# configuration, e.g. -DVESKLY_BUILD_TOOLS=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The reader kernel's packages, and the S3 server the cloud sync tests start.
for dir in kernel tools/s3rver; do
  if [[ -f $dir/package.json ]]; then
    (cd "$dir" && { [[ -d node_modules ]] && npm ls --silent >/dev/null 2>&1 || npm ci --no-audit --no-fund; })
  fi
done
build=${VESKLY_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build"
