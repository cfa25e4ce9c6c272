#!/usr/bin/env bash
# etapes.sh [--lignes] LOG: the number of build steps (compile, link, generate) in the output of a
# build by scripts/build.sh, or with --lignes the steps themselves, whichever generator: ninja's
# "[3/7] ..." lines, make's "[ 42%] ..." ones but for "Built target", which make prints for
# targets it had nothing to do for.
lignes=false
[ "$1" != --lignes ] || { lignes=true; shift; }
etapes() { grep -E '^\[ *[0-9]+(/[0-9]+|%)\] ' "$1" | grep -Ev '^\[ *[0-9]+%\] Built target '; }
if $lignes; then etapes "$1"; else etapes "$1" | wc -l; fi
exit 0
