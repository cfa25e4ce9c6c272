#!/usr/bin/env bash
# Under Xvfb and the session bus: a window manager, then each test file in a
# subshell of its own. Exit status: the number of failed tests (0: all passed).
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
source "$ici/gestionnaire_de_fenetres.sh"
wm=""
gestionnaire_de_fenetres
echecs=0
for t in "$@"; do
  ( source "$ici/lib.sh"; source "$t"; executer_tests ) || echecs=$((echecs + 1))
done
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $echecs
