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
# A job per core and two more, as Ninja would, but no more than a gigabyte of free memory each: the
# larger files take half of one to compile, and a link as much.
jobs=$(($(nproc) + 2))
memory_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
if ((memory_gb >= 1 && memory_gb < jobs)); then
  jobs=$memory_gb
fi
if ! cmake --build "$build" -j "$jobs"; then
  # Beside a compile error, what stops a build is a full disk: show how full it is.
  df -h "$build" >&2
  exit 1
fi
