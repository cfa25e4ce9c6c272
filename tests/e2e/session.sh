#!/usr/bin/env bash
# Inside the network namespace: loopback up, the fake Zolt server, then Xvfb
# with a session bus for the tests.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
ip link set lo up
tmp=$(mktemp -d /tmp/zolt-e2e.XXXXXX)
trap 'kill "$fake_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
node "$ZOLT_RACINE/tests/fake-server/server.js" --port 0 >"$tmp/fake.out" 2>"$tmp/fake.err" &
fake_pid=$!
for _ in $(seq 400); do
  grep -q '"listening"' "$tmp/fake.out" 2>/dev/null && break
  sleep 0.05
done
export FAKE_URL=$(node -e 'const l=require("fs").readFileSync(process.argv[1],"utf8").split("\n")[0];console.log(JSON.parse(l).url)' "$tmp/fake.out")
export ZOLT_E2E_TMP=$tmp
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- bash "$ici/executer.sh" "$@" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
