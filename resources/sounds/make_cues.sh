#!/usr/bin/env bash
# Regenerates the two cue files: short soft two-note chimes, rising for the
# start cue and falling for the stop cue (16-bit mono PCM in CAF).
set -euo pipefail
cd "$(dirname "$0")"
note() { sox -n -r 44100 -c 1 -b 16 "$1" synth "$2" sine "$3" sine "$4" remix 1 gain -n -3 fade q 0.005 "$2" 0.05; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
note "$tmp/a.wav" 0.09 784 1568
note "$tmp/b.wav" 0.14 1175 2350
note "$tmp/c.wav" 0.09 1175 2350
note "$tmp/d.wav" 0.14 784 1568
sox "$tmp/a.wav" "$tmp/b.wav" -t caf -e signed-integer -b 16 record-start.caf gain -n -6
sox "$tmp/c.wav" "$tmp/d.wav" -t caf -e signed-integer -b 16 record-stop.caf gain -n -6
