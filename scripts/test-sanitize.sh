#!/usr/bin/env bash
# Builds Veskly and its tests with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# and runs every test once. Too slow for CI on two cores; run it before every submission.
#   scripts/test-sanitize.sh [ctest arguments…]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The reader kernel's packages, and the S3 server the cloud sync tests start.
for dir in kernel tools/s3rver; do
  if [[ -f $dir/package.json ]]; then
    (cd "$dir" && { [[ -d node_modules ]] && npm ls --silent >/dev/null 2>&1 || npm ci --no-audit --no-fund; })
  fi
done
build=${VESKLY_ASAN_BUILD_DIR:-build-asan}
jobs=${VESKLY_JOBS:-$(nproc)}
# Light optimisation and line tables only: the reports keep their function names and lines, and the
# build stays a fraction of a full debug build's size and time. LDFLAGS in the environment (for
# example -Wl,--strip-debug) apply at the first configure.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKLY_SANITIZE=ON -DVESKLY_BUILD_BENCH=OFF -DVESKLY_BUILD_TOOLS=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j "$jobs"

# Leak reports stay off: the web engine, fontconfig and the GL drivers keep caches for the whole
# process that read as leaks at exit. Everything else (heap misuse, undefined behaviour) fails the
# test that meets it. String checks stay at their default: X's keyboard library copies names of a
# known length that end without a NUL, which the strict checks report as overflows. The web
# engine's own allocator frees with sizes of its own, which the type-mismatch check reports.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0:new_delete_type_mismatch=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
