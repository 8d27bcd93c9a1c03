#!/usr/bin/env bash
# Builds everything (benchmarks included, not run) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh --test

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset ci
cmake --build --preset ci -j "$jobs"

# Everything again under AddressSanitizer and UBSan (benchmarks off).
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The threaded suites under ThreadSanitizer; the build preset builds only them.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

# Every fuzz target briefly on its seeds and the reproducers of mended faults
# (clang, sanitizers on); a finding fails the run.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

# Last, so its summary line closes the output.
ctest --preset ci -j "$jobs"
