#!/usr/bin/env bash
# .ci/lancer-widget.sh LOG: scripts/run.sh as a newcomer runs it, its output in LOG: the build,
# then the widget, under a virtual display with a session bus and a home of their own. Private
# network and mount namespaces keep it on loopback and hide the machine's system bus and avahi.
# Waits for the widget's first window shown, then stops it with SIGTERM: status 0 when it ended
# as a program stopped so does (143).
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
log=$1

if [ "${2:-}" != dedans ]; then
  exec "$racine/tests/support/espace_utilisateur.sh" --net --mount -- bash "$0" "$log" dedans
fi
if [ "${3:-}" != affichage ]; then
  ip link set lo up
  mount -n -t tmpfs -o mode=0755 zolt-ci /run
  tmp=$(mktemp -d /tmp/zolt-lancement.XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/run"
  chmod 700 "$tmp/run"
  unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
  export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run NO_AT_BRIDGE=1 GDK_BACKEND=x11
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    dbus-run-session -- bash "$0" "$log" dedans affichage
  exit
fi

"$racine/scripts/run.sh" >"$log" 2>&1 &
pid=$!
fini() { echo "lancer-widget: $*; scripts/run.sh's output:" >&2; sed 's/^/    /' "$log" >&2; exit 1; }
# run.sh builds, then becomes the widget.
until [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */zolt-widget ]]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    statut=0
    wait "$pid" || statut=$?
    fini "it ended with status $statut before it started the widget"
  fi
  sleep 0.2
done
for ((i = 0; ; i++)); do
  [ -z "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ] || break
  kill -0 "$pid" 2>/dev/null || fini "the widget ended before it showed a window"
  [ "$i" -lt 600 ] || { kill -KILL "$pid"; fini "the widget showed no window within 60 s"; }
  sleep 0.1
done
echo "lancer-widget: the widget runs and shows a window"
kill -TERM "$pid"
for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fini "the widget still ran 10 s after SIGTERM"; }
statut=0
wait "$pid" || statut=$?
[ "$statut" -eq 143 ] || fini "the widget ended with status $statut on SIGTERM, not 143"
echo "lancer-widget: stopped by SIGTERM"
