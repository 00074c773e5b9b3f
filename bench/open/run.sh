#!/usr/bin/env bash
# Times opening a book in the real program from a click, beside Foliate, on a virtual X display
# with GLX. Installs the peers first when they are missing (benchmark runs only).
#   bench/open/run.sh [rounds] [--only-veskly]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VESKLY_BUILD_DIR:-build}
bash bench/startup/install_peers.sh
cmake --build "$build" -j3 --target veskly App ReaderWebEngine reader_assets starter_books open_bench >/dev/null
# Chromium refuses to run as root inside its sandbox (CI machines and containers run as root).
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" dbus-run-session -- "$build/bin/open_bench" "$@"
