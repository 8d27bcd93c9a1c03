#!/usr/bin/env bash
# Builds Velto and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
app=build/dev/app/ui/velto
if [ ! -x "$app" ]; then
  echo "The core is built; the Velto application itself is not built yet." >&2
  exit 1
fi
exec "$app" "$@"
