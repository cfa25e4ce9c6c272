#!/usr/bin/env bash
# gtest.sh PROGRAM [ARGUMENT...]: runs a GoogleTest program, shows its output but for the lines of
# the tests that passed, then "SKIP Suite.Test: why" for each test skipped and
# "PROGRAM: N passed, N failed, N skipped". Exit status: the program's; 1 when it ran no test
# (none, or all skipped), which it then says.
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
source "$ici/bilan.sh"
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
"$@" 2>&1 | tee "$sortie" | grep -v -e '^\[ RUN      \]' -e '^\[       OK \]' -e '^\[----------\]'
statut=${PIPESTATUS[0]}
awk -f "$ici/sauts.awk" "$sortie"
nom=$(basename "$1")
read -r passes echecs sautes < <(awk '
  /^\[/ && $3 == "]" && $4 ~ /^[0-9]+$/ && $5 ~ /^tests?[.,]/ { n[$2] += $4 }
  END { print n["PASSED"] + 0, n["FAILED"] + 0, n["SKIPPED"] + 0 }' "$sortie")
bilan "$nom" "$passes" "$echecs" "$sautes" || [ "$statut" -ne 0 ] || statut=1
exit "$statut"
