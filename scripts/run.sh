#!/usr/bin/env bash
# Installs what is missing, builds Veskly and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DVESKLY_BUILD_TOOLS=ON
# The web engine refuses to run as root with its sandbox on (a container's only user is root).
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
exec "${VESKLY_BUILD_DIR:-build}/bin/veskly" "$@"
