#!/usr/bin/env bash
# Under Xvfb and the session bus: a window manager, then each test file in a
# subshell of its own; then counts the tests that passed, failed and were skipped. Exit status:
# the number of test files with a failure (0: none; 1 when no test ran).
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
source "$ici/gestionnaire_de_fenetres.sh"
wm=""
gestionnaire_de_fenetres
echecs=0
export ZOLT_E2E_BILAN=$ZOLT_E2E_TMP/bilan
: >"$ZOLT_E2E_BILAN"
for t in "$@"; do
  ( source "$ici/lib.sh"; source "$t"; executer_tests ) || echecs=$((echecs + 1))
done
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
compter() { grep -c "^$1 " "$ZOLT_E2E_BILAN"; }
source "$ici/../support/bilan.sh"
bilan e2e "$(compter passed)" "$(compter failed)" "$(compter skipped)" || [ "$echecs" -gt 0 ] || echecs=1
exit $echecs
