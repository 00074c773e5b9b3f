#!/bin/sh
# Runs one compile through ccache: `compiler-launcher.sh <ccache> <compiler> <args…>`.
# A precompiled header holds the absolute paths of the build folder that made it, and GCC quietly
# refuses a header made in another folder, so headers are cached per folder (no base_dir rewriting)
# instead of being shared between checkouts. The files that use a header hash its contents.
ccache=$1
shift
export CCACHE_SLOPPINESS=pch_defines,time_macros
for arg in "$@"; do
  if [ "$arg" = c++-header ]; then
    CCACHE_BASEDIR= exec "$ccache" "$@"
  fi
done
exec "$ccache" "$@"
