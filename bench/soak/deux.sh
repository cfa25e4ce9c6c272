#!/usr/bin/env bash
# Two soaks side by side, each in its own namespace and display (see run.sh):
#   bench/soak/deux.sh [minutes] [A] [B]        (default 60 calm busy)
# A and B are SCENARIO or SCENARIO:PROGRAM (calm or busy; PROGRAM defaults to
# $ZOLT_BENCH_PROGRAMME or the build's), e.g. `deux.sh 65 busy busy:/tmp/old/zolt-widget`.
# Each run's output goes to DIR/a.txt and DIR/b.txt, its readings to a.releves and
# b.releves (DIR: $ZOLT_SOAK_SORTIE, or a new folder under /tmp); once both are
# over, both outputs are printed, then their last lines side by side.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
minutes=${1:-60}
a=${2:-calm}
b=${3:-busy}
sortie=${ZOLT_SOAK_SORTIE:-$(mktemp -d /tmp/soak-deux.XXXXXX)}
mkdir -p "$sortie"
intervalle=${ZOLT_SOAK_INTERVALLE_S:-600}

lancer() {  # lancer NAME SPEC
  local scenario=${2%%:*} programme=${ZOLT_BENCH_PROGRAMME:-}
  [ "$2" != "$scenario" ] && programme=${2#*:}
  env ZOLT_SOAK_SCENARIO="$scenario" ZOLT_SOAK_RELEVES="$sortie/$1.releves" \
    ${programme:+ZOLT_BENCH_PROGRAMME="$programme"} \
    "$ici/run.sh" "$minutes" "$intervalle" >"$sortie/$1.txt" 2>&1 &
}
echo "two soaks of $minutes min side by side: a = $a, b = $b; output in $sortie"
lancer a "$a"
pa=$!
lancer b "$b"
pb=$!
wait "$pa" || true
wait "$pb" || true
for n in a b; do
  echo "=== $n: $([ "$n" = a ] && echo "$a" || echo "$b")"
  cat "$sortie/$n.txt"
  echo
done
echo "=== side by side"
for n in a b; do grep -E '^(gain once settled|every 10 min)' "$sortie/$n.txt" | sed "s/^/$n: /"; done
