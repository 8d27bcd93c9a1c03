#!/usr/bin/env bash
# Runs one fuzz target on its reproducers on each kernel set, then on its
# seeds and reproducers, then mutates for a while.
#   fuzz_one.sh TARGET SECONDS WORKDIR [libFuzzer options...]
# New inputs go to WORKDIR/corpus/<target> (kept between runs), crashes and
# hangs to WORKDIR/artifacts. Exits non-zero on any finding.
set -euo pipefail
target=$1 seconds=$2 work=$3
shift 3
name=$(basename "$target")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus/$name" "$work/artifacts"
dirs=("$work/corpus/$name")
for d in "$here/seeds/$name" "$here/reproducers/$name"; do
  [ -d "$d" ] && dirs+=("$d")
done
# Sanitizer reports end the run; leaks count as findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The reproducers once on each kernel set below the best (a set the CPU
# lacks gives its best one), as the run below takes the best alone.
repros=()
if [ -d "$here/reproducers/$name" ]; then
  for f in "$here/reproducers/$name"/*; do [ -f "$f" ] && repros+=("$f"); done
fi
if [ ${#repros[@]} -gt 0 ]; then
  for set in scalar avx2 avx512; do
    if ! VELTO_KERNELS=$set "$target" -timeout=10 -rss_limit_mb=2560 -artifact_prefix="$work/artifacts/$name-$set-" \
        "${repros[@]}" >"$work/$name.$set.log" 2>&1; then
      tail -n 60 "$work/$name.$set.log"
      echo "fuzz $name: FAIL on the $set kernels (log $work/$name.$set.log)"
      exit 1
    fi
  done
fi
if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$name-" "$@" "${dirs[@]}" >"$work/$name.log" 2>&1; then
  echo "fuzz $name: PASS ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs in ${seconds}s)"
else
  tail -n 60 "$work/$name.log"
  echo "fuzz $name: FAIL (log $work/$name.log, input in $work/artifacts)"
  exit 1
fi
