#!/usr/bin/env bash
# The run command installs only what building and running the app needs; the
# test command installs that and everything the tests need besides.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

run_list=$("$scripts/deps.sh" --list) || fail "deps.sh --list exited with $?"
test_list=$("$scripts/deps.sh" --test --list) || fail "deps.sh --test --list exited with $?"

# Packages that only the tests, benchmarks or fuzz targets use.
test_only='^(googletest|lld|libgtest-dev|libgmock-dev|libbenchmark-dev|libbenchmark[0-9].*|clang|clang-[0-9]+|libclang-rt-.*|xvfb|xauth|xdotool|trayer|pulseaudio|pulseaudio-.*|xterm|rxvt-unicode|lxterminal|xfce4-terminal|mate-terminal|zutty|sakura|terminator|stterm|kitty|alacritty|tilix|guake|tilda|konsole|yakuake|qterminal|cool-retro-term|terminology|foot|mlterm|gnome-terminal|xvt)$'
for p in $run_list; do
  [[ $p =~ $test_only ]] && fail "the run command installs $p, which only the tests need"
done
# Any other terminal emulator Debian knows.
# shellcheck disable=SC2086
for p in $(apt-cache show --no-all-versions $run_list 2>/dev/null |
  awk '/^Package:/ { name = $2 } /^Provides:.*[ ,]x-terminal-emulator([ ,]|$)/ { print name }'); do
  fail "the run command installs the terminal emulator $p"
done

# What the app is built from stays in the run command.
for p in build-essential cmake ninja-build qt6-base-dev qt6-multimedia-dev libx11-dev libxtst-dev libssl-dev; do
  grep -qx "$p" <<<"$run_list" || fail "the run command does not install $p"
done

# The test command installs all of it and what the tests need besides.
for p in $run_list googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld xvfb xauth \
  xdotool trayer pulseaudio pulseaudio-utils xterm rxvt-unicode lxterminal xfce4-terminal mate-terminal; do
  grep -qx "$p" <<<"$test_list" || fail "the test command does not install $p"
done

# A list file named *-test.txt goes to the test command only; any other to both.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir "$copy/deps.d"
cp "$scripts/deps.sh" "$copy/"
printf '# a test helper\nvelto-probe-test-only # trailing note\n' >"$copy/deps.d/probe-test.txt"
printf 'velto-probe-app' >"$copy/deps.d/probe.txt"  # no final line break
probe_run=$("$copy/deps.sh" --list)
probe_test=$("$copy/deps.sh" --list --test)
grep -qx velto-probe-test-only <<<"$probe_run" && fail "a package of a -test.txt file reaches the run command"
grep -qx velto-probe-test-only <<<"$probe_test" || fail "a package of a -test.txt file misses the test command"
grep -qx velto-probe-app <<<"$probe_run" || fail "a package of a plain list file misses the run command"
grep -qx velto-probe-app <<<"$probe_test" || fail "a package of a plain list file misses the test command"

"$scripts/deps.sh" --bogus >/dev/null 2>&1 && fail "deps.sh accepts an unknown option"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "run command: $(wc -l <<<"$run_list") packages; test command: $(wc -l <<<"$test_list")"
