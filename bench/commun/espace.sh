# For the run.sh of the benchmarks that run the real program (sourced).

# Runs SCRIPT in a private network namespace (loopback only), under Xvfb with a
# session bus; the bus and the accessibility services it starts talk on the same
# output, which is left out.
dans_l_espace_prive() {  # dans_l_espace_prive SCRIPT
  local racine_ns=()
  [ "$(id -u)" -eq 0 ] || racine_ns=(--map-root-user)
  ZOLT_BENCH_SCRIPT=$1 unshare --net "${racine_ns[@]}" bash -c \
    'ip link set lo up; xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- bash "$ZOLT_BENCH_SCRIPT"' 2>&1 |
    grep --line-buffered -v -e '^dbus-daemon' -e SpiRegistry
}
