#!/usr/bin/env bash
# Runs one test program in a clean, private environment.
#   run-test.sh <offscreen|display|desktop> <keyring 0|1> <program> [args…]
# offscreen: Qt's offscreen platform. display: Xvfb with GLX, the web engine drawing without the
# GPU. desktop: Xvfb with GLX and the web engine as a user's desktop runs it (GPU features left on).
# Nothing a test starts leaves the machine: links go to a stand-in opener, and a test whose
# processes try to reach past loopback fails.
set -euo pipefail
mode=$1
keyring=$2
shift 2

base=${TMPDIR:-/tmp}
# Folders of runs that were killed before they could clean up: each run holds a lock on its folder
# for as long as it or anything it started lives, so a folder whose lock is free is left over. An
# hour's age as well: no test runs that long, and a run of an older script holds no lock.
while IFS= read -r -d '' old; do
  [[ -O $old ]] || continue
  flock -n "$old" rm -rf "$old" 2>/dev/null || true
done < <(find "$base" -maxdepth 1 -type d -name 'veskly-test.??????' -mmin +60 -print0 2>/dev/null)

tmp=$(mktemp -d "$base/veskly-test.XXXXXX")
exec 9<"$tmp"
flock -n 9
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$tmp/home" "$tmp/run" "$tmp/tmp" "$tmp/bin"
chmod 700 "$tmp/run"
# Links and files the program opens go to the stand-in, first on PATH under every name Qt's
# desktop services may call; what it was asked to open is in $VESKLY_OPENED_LOG.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for opener in xdg-open gio kde-open kde-open5 kfmclient gnome-open; do
  ln -s "$here/stand-in-opener" "$tmp/bin/$opener"
done
export PATH="$tmp/bin:$PATH"
export VESKLY_OPENED_LOG="$tmp/opened.txt"
export VESKLY_OUTSIDE_LOG="$tmp/outside.txt"
unset BROWSER DEFAULT_BROWSER
# Every process of the test, the test itself and the real program included, has the guard that
# refuses and records a look-up or connection past this machine; the test then fails (below). A
# sanitizer build wants its runtime first among the libraries: the guard only passes calls on.
if [[ -n ${VESKLY_OUTSIDE_GUARD:-} && -f $VESKLY_OUTSIDE_GUARD ]]; then
  export LD_PRELOAD="$VESKLY_OUTSIDE_GUARD${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
fi
export HOME="$tmp/home"
export XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_RUNTIME_DIR="$tmp/run"
export TMPDIR="$tmp/tmp"
export LANG=C.UTF-8
export QT_QPA_PLATFORMTHEME=
flags="--no-first-run --disable-background-networking --disable-component-update --disable-sync"
[[ $mode == desktop ]] || flags="--disable-gpu $flags"
export QTWEBENGINE_CHROMIUM_FLAGS="$flags"
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
# No session bus unless the test asks for one (below): the user's would be reached, and without an
# address the D-Bus library starts a bus of its own for a program on an X display, which under load
# can hold the program's first widget (the accessibility bridge asks the bus) past any time-out.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/no-session-bus"

run=("$@")
if [[ $keyring == 1 ]]; then
  # A private session bus with an unlocked keyring, so the real Secret Service answers.
  run=(dbus-run-session -- bash -c 'printf "veskly-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' keyring "${run[@]}")
fi
if [[ $mode == display || $mode == desktop ]]; then
  export QT_QPA_PLATFORM=xcb
  run=(xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX -nolisten tcp" "${run[@]}")
else
  export QT_QPA_PLATFORM=offscreen
fi

# Not exec: the folder is removed once the test ends, also when it is stopped.
"${run[@]}" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
status=0
wait "$child" || status=$?
while kill -0 "$child" 2>/dev/null; do
  status=0
  wait "$child" || status=$?
done
if [[ -s $tmp/outside.txt ]]; then
  echo "FAIL: the test reached past this machine:" >&2
  cat "$tmp/outside.txt" >&2
  [[ $status -ne 0 ]] || status=1
fi
exit "$status"
