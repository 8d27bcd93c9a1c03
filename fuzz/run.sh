#!/usr/bin/env bash
# Builds the fuzz targets and fuzzes each for a while.
#   fuzz/run.sh [SECONDS] [TARGET...]      (default: 300 seconds, every target)
# Extra libFuzzer options go in FUZZ_OPTIONS, e.g. FUZZ_OPTIONS=-fork=4 (four processes).
# The corpus grows in build/fuzz/fuzz/campaign/corpus/<target> and is kept
# between runs; findings land in build/fuzz/fuzz/campaign/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
bin=build/fuzz/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in "$bin"/fuzz_*; do
    [ -f "$t" ] && [ -x "$t" ] && targets+=("$(basename "$t")")
  done
fi
failed=()
for t in "${targets[@]}"; do
  # shellcheck disable=SC2086
  fuzz/fuzz_one.sh "$bin/$t" "$seconds" "$bin/campaign" ${FUZZ_OPTIONS:-} || failed+=("$t")
done
if ((${#failed[@]})); then
  echo "findings in: ${failed[*]}"
  exit 1
fi
echo "no findings in ${#targets[@]} targets, $seconds s each"
