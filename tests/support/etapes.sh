#!/usr/bin/env bash
# etapes.sh LOG: the number of build steps (compile, link, generate) in the output of a build by
# scripts/build.sh, whichever generator: ninja's "[3/7] ..." lines, make's "[ 42%] ..." ones but
# for "Built target", which make prints for targets it had nothing to do for.
lignes=$(grep -Ec '^\[ *[0-9]+(/[0-9]+|%)\] ' "$1")
cibles=$(grep -Ec '^\[ *[0-9]+%\] Built target ' "$1")
echo $((lignes - cibles))
