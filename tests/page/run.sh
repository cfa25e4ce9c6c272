#!/usr/bin/env bash
# Page tests: the server contract under node --test, then the page in headless
# Chromium against the fake Zolt server. The browser runs in a private network
# namespace with loopback only, when the machine allows one.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here" || exit 1

if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund || exit 1
fi

# Chromium writes crash reports under ~/.config and dconf its cache under ~/.cache: the run gets
# a home of its own (npm above keeps the user's, for its cache).
maison=$(mktemp -d /tmp/zolt-page.XXXXXX)
trap 'rm -rf "$maison"' EXIT
export HOME=$maison XDG_CONFIG_HOME=$maison/.config XDG_CACHE_HOME=$maison/.cache
unset XDG_DATA_HOME

status=0
node_test=$here/../support/node-test.sh
"$node_test" contract contrat.test.js || status=1

navigateur=("$node_test" page --test-concurrency=1 page.test.js)
if unshare --net true 2>/dev/null; then
  unshare --net bash -c 'ip link set lo up && exec "$@"' bash "${navigateur[@]}" || status=1
else
  echo "page tests: no private network namespace here; Chromium runs on the host network (loopback only by its routes)"
  "${navigateur[@]}" || status=1
fi
exit $status
