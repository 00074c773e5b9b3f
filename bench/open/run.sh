#!/usr/bin/env bash
# Times opening a book in the real program from a click, beside Foliate, on a virtual X display
# with GLX. Installs the peers first when they are missing (benchmark runs only).
#   bench/open/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VESKLY_BUILD_DIR:-build}
bash bench/startup/install_peers.sh
cmake --build "$build" -j4 --target veskly App reader_assets starter_books open_bench >/dev/null
exec xvfb-run -a -s "-screen 0 1440x960x24 +extension GLX" dbus-run-session -- "$build/bin/open_bench" "$@"
