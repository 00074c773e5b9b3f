#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Builds the targets (tests/fuzz/*_fuzz.cpp) with clang into
# build-fuzz/, compiling only the sources the parsers need, then runs each for a while.
#
#   scripts/fuzz.sh                       every target, 60 seconds each
#   scripts/fuzz.sh 600                   every target, ten minutes each
#   scripts/fuzz.sh 300 books_list ...    the targets named
#
# Each target starts from its checked-in corpus (tests/fuzz/corpus/<target>/), which it only
# reads; the new inputs it finds interesting are kept in build-fuzz/found/<target>/ for later
# runs. An input that makes a target fail lands in build-fuzz/crashes/<target>/: once the fault is
# fixed, it goes into the checked-in corpus under a name saying what it was. The program's own
# build replays the checked-in corpus as the CTest tests fuzz_<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

seconds=${1:-60}
shift || true
build=${VESKLY_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${VESKLY_JOBS:-4}
targets=("$@")
if ((${#targets[@]} == 0)); then
  for file in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$file" _fuzz.cpp)
    targets+=("$name")
  done
fi

cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

# Leaks stay on: each input must free what it takes. The parsers' log lines and files go to a
# private folder per target, emptied before it runs, so that several runs of this script can go
# side by side on different targets.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
failed=()
summary=()
for target in "${targets[@]}"; do
  found=$build/found/$target
  crashes=$build/crashes/$target
  home=$build/home/$target
  log=$build/logs/$target.log
  mkdir -p "$found" "$crashes" "$(dirname "$log")"
  rm -rf "$home" && mkdir -p "$home"
  echo "== $target: $seconds s"
  status=0
  HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$found" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
  line="$target: ${runs:-?} runs, ${speed:-?}/s, ${coverage:-no coverage line}"
  if ((status != 0)); then
    failed+=("$target")
    line+=", FAILED (see $log and $crashes/)"
    grep -m 20 -E 'ERROR|runtime error|fuzz check failed|SUMMARY' "$log" || true
  fi
  echo "$line"
  summary+=("$line")
done

echo
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
