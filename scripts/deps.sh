#!/usr/bin/env bash
# Installs the Debian 12 packages Velto needs.
#
#   deps.sh           what building and running the app needs (scripts/run.sh)
#   deps.sh --test    that and what only the tests, benchmarks and fuzz
#                     targets need (scripts/test.sh)
#   --list            prints the packages, one a line, and installs nothing
#
# Libraries may list extra packages, one a line, in scripts/deps.d/*.txt; a
# file whose name ends in -test.txt lists packages only the tests need.
# Idempotent: packages already present are skipped, and apt-get update runs
# at most once, only when something is missing.
set -euo pipefail

with_tests=false
list_only=false
for arg in "$@"; do
  case "$arg" in
    --test) with_tests=true ;;
    --list) list_only=true ;;
    *) echo "usage: $0 [--test] [--list]" >&2; exit 2 ;;
  esac
done

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # core
  libicu-dev
  # Qt application (Qt's Gui package links xkbcommon when it finds it)
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev libxkbcommon-dev
  # X11 services (libxext-dev: the shape extension that cuts windows to their cards)
  libx11-dev libxi-dev libxtst-dev libxext-dev
  # platform libraries
  libcurl4-openssl-dev libsimdjson-dev nlohmann-json3-dev libsndfile1-dev
)
if $with_tests; then
  packages+=(
    # tests and benchmarks; clang and its libFuzzer and sanitizer runtimes for the fuzz
    # targets; lld, which links the test executables faster than ld.bfd
    googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld
    xvfb xauth xdotool
  )
fi

here=$(dirname "$0")
for f in "$here"/deps.d/*.txt; do
  [ -e "$f" ] || continue
  case "$f" in
    *-test.txt) $with_tests || continue ;;
  esac
  while read -r p || [ -n "$p" ]; do
    p=${p%%#*}
    p=${p//[[:space:]]/}
    [ -n "$p" ] && packages+=("$p")
  done <"$f"
done

if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
