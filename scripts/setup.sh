#!/usr/bin/env bash
# Installs everything Veskly needs on Debian 12. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache lld pkg-config git clang-format
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-private-dev qt6-webengine-dev qt6-webchannel-dev qt6-pdf-dev qt6-svg-dev
  libqt6svg6 libqt6opengl6-dev libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libzip-dev libpoppler-qt6-dev qtkeychain-qt6-dev
  libssl-dev libsqlite3-dev libpng-dev
  # runtime: platform plugins, fonts, the web fonts' writer
  qt6-qpa-plugins qt6-wayland fonts-lxgw-wenkai fonts-noto-cjk fonts-wqy-microhei fonts-noto-color-emoji
  python3-fonttools python3-brotli
  # Qt's own dialogs (file picker, message boxes) in Chinese
  qt6-translations-l10n
  # JS toolchain for the reader kernel
  nodejs npm
  # headless test services
  xvfb xauth x11-utils dbus dbus-x11 gnome-keyring libsecret-tools
  # the real program on a display with OpenGL (Mesa's software GLX), driven by real input
  libgl1-mesa-dri libglx-mesa0 xdotool
  apache2 rclone qpdf poppler-utils openssl
  # benchmark peers
  mupdf-tools
  # benchmarks
  libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine may carry its own node outside Debian's package; keep it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
