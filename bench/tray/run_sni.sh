#!/bin/sh
# Runs the StatusNotifierItem animation bench on a private X server and
# session bus. Usage: bench/tray/run_sni.sh <build dir>
set -eu
build=${1:-build/ci}
exec xvfb-run -a dbus-run-session -- sh -c "
  '$build/bench/tray/tray_sni_host' & host=\$!
  sleep 0.5
  QT_QPA_PLATFORM=xcb '$build/bench/tray/tray_sni_animation'
  status=\$?
  kill \$host
  exit \$status"
