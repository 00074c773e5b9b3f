#!/usr/bin/env bash
# Times the real program's start on large libraries beside Debian's desktop EPUB readers, on a
# virtual X display with GLX. Installs the peers first when they are missing (benchmark runs only).
#   bench/startup/run.sh [rounds] [--filled-records] [--only-veskly]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VESKLY_BUILD_DIR:-build}
bash bench/startup/install_peers.sh
cmake --build "$build" --target veskly App ReaderWebEngine reader_assets seed_library startup_bench >/dev/null
# Chromium refuses to run as root inside its sandbox (CI machines and containers run as root).
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
exec xvfb-run -a -s "-screen 0 1440x960x24 +extension GLX" "$build/bin/startup_bench" "$@"
