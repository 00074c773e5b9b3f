#!/usr/bin/env bash
# Runs one test program in a clean, private environment.
#   run-test.sh <offscreen|display> <keyring 0|1> <program> [args…]
set -euo pipefail
mode=$1
keyring=$2
shift 2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veskly-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run" "$tmp/tmp"
chmod 700 "$tmp/run"
export HOME="$tmp/home"
export XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_RUNTIME_DIR="$tmp/run"
export TMPDIR="$tmp/tmp"
export LANG=C.UTF-8
export QT_QPA_PLATFORMTHEME=
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-first-run --disable-background-networking --disable-component-update --disable-sync"
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
unset DBUS_SESSION_BUS_ADDRESS

run=("$@")
if [[ $keyring == 1 ]]; then
  # A private session bus with an unlocked keyring, so the real Secret Service answers.
  run=(dbus-run-session -- bash -c 'printf "veskly-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' keyring "${run[@]}")
fi
if [[ $mode == display ]]; then
  export QT_QPA_PLATFORM=xcb
  run=(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${run[@]}")
else
  export QT_QPA_PLATFORM=offscreen
fi
exec "${run[@]}"
