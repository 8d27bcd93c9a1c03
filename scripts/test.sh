#!/usr/bin/env bash
# Builds everything (benchmarks included, not run) and runs every test.
# Each stage prints its wall time, so a slowdown shows where it comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
timings=()
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  timings+=("$(printf '%-17s %5d s' "$name" $((SECONDS - start)))")
  echo "[stage] $name: $((SECONDS - start)) s"
}

stage deps ./scripts/deps.sh --test
stage "ci configure" cmake --preset ci
stage "ci build" cmake --build --preset ci -j "$jobs"

# The tokenizer and chat-template suites once more at -O3, where GCC splits
# functions into hot and cold parts that the unwinder must find.
stage "release configure" cmake --preset release
stage "release build" cmake --build --preset release -j "$jobs"
stage "release test" ctest --preset release -j "$jobs"

# Everything again under AddressSanitizer and UBSan (clang, benchmarks off),
# with every fuzz target, which its tests run briefly on its seeds and the
# reproducers of mended faults; a finding fails the run.
stage "asan configure" cmake --preset asan
stage "asan build" cmake --build --preset asan -j "$jobs"
stage "asan test" ctest --preset asan -j "$jobs"

# The threaded suites under ThreadSanitizer; the build preset builds only them.
stage "tsan configure" cmake --preset tsan
stage "tsan build" cmake --build --preset tsan -j "$jobs"
stage "tsan test" ctest --preset tsan -j "$jobs"

printf 'Stage times:\n'
printf '  %s\n' "${timings[@]}"
# Last, so its summary line closes the output (ctest prints its own time).
ctest --preset ci -j "$jobs"
