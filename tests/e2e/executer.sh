#!/usr/bin/env bash
# Under Xvfb and the session bus: a window manager, then each test file in a
# subshell of its own. Exit status: the number of failed tests (0: all passed).
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
echecs=0
for t in "$@"; do
  ( source "$ici/lib.sh"; source "$t"; executer_tests ) || echecs=$((echecs + 1))
done
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $echecs
