#!/usr/bin/env bash
# Installs what is missing, builds Veskly and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "${VESKLY_BUILD_DIR:-build}/bin/veskly" "$@"
