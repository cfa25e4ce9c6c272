#!/usr/bin/env bash
# What the web process of an embedded page keeps, operation by operation.
#   bench/operations/run.sh [rounds]      (default 4; needs a build in $BUILD_DIR)
# In a private network namespace (loopback only) under Xvfb with a session bus,
# against the fake server on 127.0.0.1:8888, one window per operation (bench_vue:
# one web view in the program's context of the embedded pages, with its memory
# settings) runs a page that, after 40 s, does its operation COUNT times in a
# row, then rests 75 s (two or more of the web process's memory polls, and so of
# its releases), ROUNDS times over. All the windows run at once. The operations
# are those a page of the widget repeats for weeks:
#   requete    the refresh: the widget data read, with its 10 s limit
#   pochette   a track change: a cover under a new name in the same image
#   lecture    a request to a new address, its answer read (no image)
#   socket     a socket cut: opened, subscribed, closed
#   texte      the clock: a new time painted at the next frame
#   evenement  a live event: a position message parsed
#   promesse   a promise settled by a timer
#   minuteurs  a hundred timers in a row, each starting the next, no promise
#   repos      nothing: the drift of a page left alone (once a round, so what it
#              keeps per operation is what a round of rest keeps)
# For each it prints RssAnon of the view's web process (/proc/<pid>/status) at
# rest before the first round and after each round, and what one operation kept,
# from the rest after the first round to the rest after the last (the first
# round warms up: caches, compiled code), in bytes.
# ZOLT_OPERATIONS="NAME:COUNT ..." chooses the operations and their counts;
# ZOLT_OPERATIONS_DEFAUTS=1 runs each operation a second time in a context with
# WebKit's defaults (no memory settings), beside it.
# It prints and asserts nothing; it is not part of scripts/test.sh.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$racine/build}
export ZOLT_OPERATIONS_TOURS=${1:-4}
export ZOLT_BENCH_ICI=$ici ZOLT_RACINE=$racine
[ -x "$BUILD_DIR/bench/operations/bench_vue" ] || { echo "bench: $BUILD_DIR/bench/operations/bench_vue is missing (build first)" >&2; exit 1; }
. "$racine/bench/commun/espace.sh"
dans_l_espace_prive "$ici/mesurer.sh"
