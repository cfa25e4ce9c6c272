# The window manager of the runs under Xvfb, as on a desktop (sourced by tests/e2e/executer.sh and
# by the benchmarks' bench/commun/lib.sh).

# Starts openbox where it is installed, its process in wm, and waits (5 s at most) until it
# manages the screen.
gestionnaire_de_fenetres() {
  command -v openbox >/dev/null || return 0
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}
