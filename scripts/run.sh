#!/usr/bin/env bash
# Builds the Velto application (only the app and the libraries it links; the
# test command builds the rest) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Velto is a tray app for X11: say so before spending minutes on a build.
if [ -z "${DISPLAY:-}" ]; then
  echo "Velto needs an X11 desktop session: DISPLAY is not set. Run this from a terminal on your desktop." >&2
  exit 1
fi

./scripts/deps.sh
cmake --preset dev
cmake --build --preset dev --target velto -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# Once it runs, Velto prints where it is, its hotkey and how to quit.
exec build/dev/app/ui/velto "$@"
