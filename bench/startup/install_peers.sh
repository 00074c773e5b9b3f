#!/usr/bin/env bash
# Installs the programs the benchmarks measure Veskly against, from Debian: a desktop EPUB reader
# (foliate, fbreader), ebook-meta (calibre) and mutool (mupdf-tools). Only for benchmark runs: CI
# never needs them. A peer that cannot be installed is reported and left out of the figures.
set -uo pipefail
missing=()
command -v foliate >/dev/null || missing+=(foliate)
command -v fbreader >/dev/null || missing+=(fbreader)
command -v ebook-meta >/dev/null || missing+=(calibre)
command -v mutool >/dev/null || missing+=(mupdf-tools)
command -v pdftoppm >/dev/null || missing+=(poppler-utils)
[[ ${#missing[@]} -eq 0 ]] && exit 0
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null 2>&1 || true
for package in "${missing[@]}"; do
  if ! apt-get install -y -qq --no-install-recommends "$package" >/dev/null 2>&1; then
    echo "peer not installed: $package (the benchmarks leave it out)" >&2
  fi
done
exit 0
