#!/usr/bin/env bash
# The program beside a Chromium app window on the same page, in one run.
#   bench/coquille/run.sh [rounds]     (default 3; needs a build in $BUILD_DIR)
# In a private network namespace (loopback only) under Xvfb with a session bus,
# against the fake server on 127.0.0.1:8888 (the default address of the program
# and of the page) with zone 1 playing. Each round starts the real program
# (build/src/app/zolt-widget), then Chromium (`chromium --app=file://.../ui/index.html`,
# 320 x 520), each with fresh HOME/XDG folders and a fresh fake server, and prints:
#   - start to first script: from the process start to the page's first request
#     to the server (its first script asks for the widget data; in the program
#     it first asks the shell for the server address, a round trip of ~1 ms);
#   - memory: PSS of the whole process tree, 10 s after the start (sum of Pss
#     in /proc/<pid>/smaps_rollup), split into widget, network and web processes;
#   - CPU with zone 1 playing, over 20 s from there, in % of one core: every
#     thread of every process of the tree and the programs it ran meanwhile
#     (bench_arbre reads their CPU clocks), split into widget, the programs it
#     ran (ps, lsof...), network and web; the X server's share is printed
#     beside it, not counted;
#   - CPU with the zone paused (program only), over 20 s, 3 s after the pause;
# then the median and the spread (min-max) of each figure, and the ratios.
# It prints and asserts nothing; it is not part of scripts/test.sh.
# ZOLT_BENCH_SANS_CHROMIUM=1 skips the yardstick; ZOLT_BENCH_PROGRAMME runs another
# program. PSS depends on what else shares the libraries at that moment: compare
# figures of the same run only. Other heavy work on the machine skews the CPU figures.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$racine/build}
export ZOLT_BENCH_PROGRAMME=${ZOLT_BENCH_PROGRAMME:-$BUILD_DIR/src/app/zolt-widget}
export ZOLT_BENCH_TOURS=${1:-3}
export ZOLT_BENCH_ICI=$ici ZOLT_RACINE=$racine
for f in "$ZOLT_BENCH_PROGRAMME" "$BUILD_DIR/bench/coquille/bench_arbre"; do
  [ -x "$f" ] || { echo "bench: $f is missing (build first)" >&2; exit 1; }
done
. "$racine/bench/commun/espace.sh"
dans_l_espace_prive "$ici/mesurer.sh"
