#!/usr/bin/env bash
# gtest.sh PROGRAM [ARGUMENT...]: runs a GoogleTest program, shows its output but for the lines of
# the tests that passed, then "SKIP Suite.Test: why" for each test skipped and
# "PROGRAM: N passed, N failed, N skipped". Exit status: the program's.
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
"$@" 2>&1 | tee "$sortie" | grep -v -e '^\[ RUN      \]' -e '^\[       OK \]' -e '^\[----------\]'
statut=${PIPESTATUS[0]}
awk -f "$ici/sauts.awk" "$sortie"
awk -v nom="$(basename "$1")" '
  /^\[/ && $3 == "]" && $4 ~ /^[0-9]+$/ && $5 ~ /^tests?[.,]/ { n[$2] += $4 }
  END { printf "%s: %d passed, %d failed, %d skipped\n", nom, n["PASSED"], n["FAILED"], n["SKIPPED"] }' \
  "$sortie"
exit "$statut"
