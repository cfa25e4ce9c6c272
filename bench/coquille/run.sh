#!/usr/bin/env bash
# Start-up and memory of the shell, beside a Chromium app window as yardstick.
# Prints, for each: the time from process start to the first script of the
# page, and once idle (3 s later) the resident and proportional memory of the
# whole process tree (the program and its web and network processes).
#   bench/coquille/run.sh [rounds]     (default 3; needs a build in $BUILD_DIR)
# ZOLT_BENCH_SANS_CHROMIUM=1 skips the yardstick. PSS depends on what else shares
# the libraries at that moment: compare figures of the same run only.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$racine/build}
export ZOLT_BENCH_PROGRAMME=${ZOLT_BENCH_PROGRAMME:-$BUILD_DIR/tests/e2e/zolt-coquille-essai}
export ZOLT_BENCH_TOURS=${1:-3}
export ZOLT_BENCH_ICI=$ici
exec unshare --net bash -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- bash "$ZOLT_BENCH_ICI/mesurer.sh" 2> >(grep -v -e "^dbus-daemon" -e SpiRegistry >&2)'
