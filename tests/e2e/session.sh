#!/usr/bin/env bash
# Inside the network and mount namespaces: loopback up with multicast routed on it, a /run of our
# own, two system buses of our own (one with an avahi-daemon on lo, one without), the fake Zolt
# server, then Xvfb with a session bus for the tests. Nothing of the machine's buses, daemons or
# network is seen; what is started here is stopped on the way out.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
export PATH=$PATH:/usr/sbin:/sbin

echec() {
  echo "e2e: $*" >&2
  exit 1
}
for p in ip mount dbus-daemon avahi-daemon node xvfb-run dbus-run-session; do
  command -v "$p" >/dev/null || echec "$p is missing (scripts/install-deps.sh installs it)"
done

# What follows mounts over /run and /etc: never in the namespaces run.sh was started in.
[ -n "${ZOLT_E2E_HORS:-}" ] || echec "start it through tests/e2e/run.sh"
for ns in mnt net; do
  case " $ZOLT_E2E_HORS " in
    *" $(readlink /proc/self/ns/$ns) "*) echec "not in namespaces of its own: start it through tests/e2e/run.sh" ;;
  esac
done

tmp=$(mktemp -d /tmp/zolt-e2e.XXXXXX)
demons=()
# Last started, first stopped; what still runs 5 s after SIGTERM is killed.
arreter_demons() {
  local i p
  for ((i = ${#demons[@]} - 1; i >= 0; i--)); do
    p=${demons[i]}
    kill "$p" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap arreter_demons EXIT

# demon NAME COMMAND...: starts a daemon of the session, its output in $tmp/NAME.log.
demon() {
  local nom=$1
  shift
  "$@" >"$tmp/$nom.log" 2>&1 &
  demons+=($!)
}

# pret NAME FILE PATTERN SECONDS: waits until the last daemon started is ready, PATTERN in FILE
# (or FILE there, without one); on its end or after SECONDS, says so with its output and stops.
pret() {
  local i
  for ((i = 0; i < $4 * 20; i++)); do
    if [ -z "$3" ]; then [ -e "$2" ] && return 0; else grep -q -- "$3" "$2" 2>/dev/null && return 0; fi
    kill -0 "${demons[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "${demons[-1]}" 2>/dev/null; then
    echo "e2e: the session's $1 was not ready within $4 s; its output:" >&2
  else
    echo "e2e: the session's $1 ended before it was ready; its output:" >&2
  fi
  sed 's/^/    /' "$tmp/$1.log" >&2
  exit 1
}

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo

# The machine's /run holds its system bus socket and its avahi-daemon's pid file and socket,
# /etc/avahi the services and hosts that daemon publishes: none of them is ours. The mounts stay
# in this namespace; -n keeps mount from writing its table in the machine's /run.
mount -n -t tmpfs -o mode=0755 zolt-e2e /run
mkdir -p /run/avahi-daemon
[ -d /etc/avahi/services ] && mount -n -t tmpfs -o mode=0755 zolt-e2e /etc/avahi/services
[ -f /etc/avahi/hosts ] && mount -n --bind /dev/null /etc/avahi/hosts
# Nor are the user's folders: the session's daemons (the accessibility bus the session bus
# starts, openbox) get a home of their own; each run of the program gets its own folders.
export HOME=$tmp/home
mkdir "$HOME"
unset XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
# Run by a user, only root is mapped in the namespace: avahi-daemon's own user, to whom it gives
# /run/avahi-daemon, is nobody there and the daemon refuses a folder it cannot own. In this
# namespace that user is root.
if ! grep -Eq '^ *0 +0 +4294967295$' /proc/self/uid_map; then
  sed -E 's/^avahi:([^:]*):[0-9]+:[0-9]+:/avahi:\1:0:0:/' /etc/passwd >"$tmp/passwd"
  sed -E 's/^avahi:([^:]*):[0-9]+:/avahi:\1:0:/' /etc/group >"$tmp/group"
  mount -n --bind "$tmp/passwd" /etc/passwd
  mount -n --bind "$tmp/group" /etc/group
fi

# bus_systeme NAME: a system bus whose policy allows everything, listening on $tmp/NAME.
bus_systeme() {
  demon "$1" dbus-daemon --nofork --config-file="$ZOLT_RACINE/tests/support/bus-systeme.conf" \
    --address="unix:path=$tmp/$1"
  pret "$1" "$tmp/$1" "" 10
}
bus_systeme bus-avahi
bus_systeme bus-sans-avahi
export ZOLT_E2E_BUS_AVAHI=unix:path=$tmp/bus-avahi ZOLT_E2E_BUS_SANS_AVAHI=unix:path=$tmp/bus-sans-avahi

cat >"$tmp/avahi.conf" <<EOF
[server]
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
EOF
DBUS_SYSTEM_BUS_ADDRESS=$ZOLT_E2E_BUS_AVAHI \
  demon avahi-daemon avahi-daemon -f "$tmp/avahi.conf" --no-drop-root --no-chroot --no-rlimits
pret avahi-daemon "$tmp/avahi-daemon.log" "startup complete" 10
# A desktop's default: a system bus with avahi on it (lib.sh's sans_avahi for a test without).
export DBUS_SYSTEM_BUS_ADDRESS=$ZOLT_E2E_BUS_AVAHI

demon fake-server node "$ZOLT_RACINE/tests/fake-server/server.js" --port 0
pret fake-server "$tmp/fake-server.log" '"listening"' 20
FAKE_URL=$(node -e 'const l=require("fs").readFileSync(process.argv[1],"utf8").split("\n").find((l)=>l.includes("\"listening\""));console.log(JSON.parse(l).url)' "$tmp/fake-server.log")
export FAKE_URL ZOLT_E2E_TMP=$tmp

# The tests in a process group of their own, so that a run stopped by a signal stops them all
# before the daemons.
setsid xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- bash "$ici/executer.sh" "$@" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2) &
tests=$!
trap 'kill -TERM -- -"$tests" 2>/dev/null; exit 143' TERM INT HUP
wait "$tests"
