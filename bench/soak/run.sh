#!/usr/bin/env bash
# Soak: the memory of the widget page's web process while a track plays.
#   bench/soak/run.sh [minutes] [interval_s]     (default 60 and 600; needs a build in $BUILD_DIR)
# In a private network namespace (loopback only) under Xvfb with a session bus,
# against the fake server on 127.0.0.1:8888 with its clock running and zone 1
# playing (its nine-minute track is put back to 0:00 before it ends, so the
# time and the bar keep moving, with no track change), the real program runs
# with fresh HOME/XDG folders; only the window `main` exists, so the program
# has one web process (WebKitWebProcess, its child), which is main's. When the
# page is given a new web process, the readings follow the new one.
# Its anonymous memory is RssAnon of /proc/<pid>/status (resident anonymous
# pages: the JavaScript heap, malloc, the painted layers; not the shared
# libraries), read every minute (or every interval if shorter), printed at the
# start (once the page has reached the server), every interval, and at the end
# with the least-squares slope in MiB an hour over the last 30 minutes of the
# run (the whole run if it is shorter). The UI and network processes' RssAnon
# are printed beside it.
# It prints and asserts nothing; it is not part of scripts/test.sh.
# ZOLT_SOAK_SMAPS=DIR keeps a copy of the web process's /proc/<pid>/smaps at each
# printed reading (smaps.<seconds>), to see which mappings grow.
# ZOLT_SOAK_SCENARIO=busy (default calm) also runs bench/soak/animer.js against the
# fake: track changes every 2-3 s with new covers, the socket closed or reset,
# volume changes, pauses, zone list changes, zone 1 gone now and then. At the end
# it prints the gain once settled (mean of the last 10 minutes minus mean of
# minutes 5 to 15) and the readings at every 10 minutes on one line.
# ZOLT_SOAK_RELEVES=FILE keeps every reading ("seconds kB" lines).
# Two soaks side by side: bench/soak/deux.sh.
# ZOLT_BENCH_PROGRAMME runs another program; a copied one finds its pages' web extension
# in ../lib/zolt-widget/extensions-web from its own folder (the output says whether it did).
# Environment variables (WEBKIT_*, JSC_*...) reach the program and its web process.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$racine/build}
export ZOLT_BENCH_PROGRAMME=${ZOLT_BENCH_PROGRAMME:-$BUILD_DIR/src/app/zolt-widget}
export ZOLT_SOAK_MINUTES=${1:-60}
export ZOLT_SOAK_INTERVALLE_S=${2:-600}
export ZOLT_BENCH_ICI=$ici ZOLT_RACINE=$racine
[ -x "$ZOLT_BENCH_PROGRAMME" ] || { echo "soak: $ZOLT_BENCH_PROGRAMME is missing (build first)" >&2; exit 1; }
. "$racine/bench/commun/espace.sh"
dans_l_espace_prive "$ici/mesurer.sh"
