#!/usr/bin/env bash
# Builds the Velto application (only the app and the libraries it links; the
# test command builds the rest) and starts it. With VELTO_BUILD_DIR set to a
# configured build folder it starts the app already built there and builds
# nothing (the test command checks this script that way).
set -euo pipefail
build_dir="${VELTO_BUILD_DIR:+$(cd "$VELTO_BUILD_DIR" && pwd)}"
cd "$(dirname "$0")/.."

# Velto is a tray app for X11: say so before spending minutes on a build.
if [ -z "${DISPLAY:-}" ]; then
  echo "Velto needs an X11 desktop session: DISPLAY is not set. Run this from a terminal on your desktop." >&2
  exit 1
fi

if [ -z "$build_dir" ]; then
  ./scripts/deps.sh
  # Without the tests and benchmarks, whose packages the test command installs.
  cmake --preset dev -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF
  cmake --build --preset dev --target velto -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  build_dir=build/dev
fi
# CMake writes where it puts the executable, so this path never goes stale.
executable="$(cat "$build_dir/velto-executable")"
# Once it runs, Velto prints where it is, its hotkey and how to quit.
exec "$executable" "$@"
