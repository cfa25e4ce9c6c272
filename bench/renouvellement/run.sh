#!/usr/bin/env bash
# What main's web process holds after each new document of the widget page.
#   bench/renouvellement/run.sh [rounds]      (default 6; needs a build in $BUILD_DIR)
# In a private network namespace (loopback only) under Xvfb with a session bus,
# against the fake server on 127.0.0.1:8888, the real program runs with fresh
# HOME/XDG folders. Each round sends 500 track changes with covers under new
# names, so that the page loads itself again at its next refresh; 90 s after
# that load (two or more of the web process's memory polls) it prints RssAnon
# of main's web process (/proc/<pid>/status) and its pid, which tells whether
# the page got a new process, and the UI process's RssAnon.
# It prints and asserts nothing; it is not part of scripts/test.sh.
# ZOLT_BENCH_PROGRAMME runs another program.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$racine/build}
export ZOLT_BENCH_PROGRAMME=${ZOLT_BENCH_PROGRAMME:-$BUILD_DIR/src/app/zolt-widget}
export ZOLT_RENOUVELLEMENT_TOURS=${1:-6}
export ZOLT_BENCH_ICI=$ici ZOLT_RACINE=$racine
[ -x "$ZOLT_BENCH_PROGRAMME" ] || { echo "bench: $ZOLT_BENCH_PROGRAMME is missing (build first)" >&2; exit 1; }
. "$racine/bench/commun/espace.sh"
dans_l_espace_prive "$ici/mesurer.sh"
