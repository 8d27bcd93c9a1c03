#!/usr/bin/env bash
# Installs the Debian 12 packages Velto needs to build, test and run.
# Idempotent: packages already present are skipped, and apt-get update runs
# at most once, only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # core
  libicu-dev
  # Qt application (Qt's Gui package links xkbcommon when it finds it)
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev libxkbcommon-dev
  # X11 services
  libx11-dev libxi-dev libxtst-dev
  # platform libraries
  libcurl4-openssl-dev libsimdjson-dev nlohmann-json3-dev libsndfile1-dev
  # tests and benchmarks; clang and its libFuzzer and sanitizer runtimes for the fuzz
  # targets; lld, which links the test executables faster than ld.bfd
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld
  xvfb xauth xdotool
)

# Libraries may list extra packages, one a line, in scripts/deps.d/*.txt.
here=$(dirname "$0")
for f in "$here"/deps.d/*.txt; do
  [ -e "$f" ] || continue
  while read -r p; do
    p=${p%%#*}
    p=${p//[[:space:]]/}
    [ -n "$p" ] && packages+=("$p")
  done <"$f"
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
