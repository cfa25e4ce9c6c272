#!/usr/bin/env bash
# Media key to server: MPRIS Next over a private session bus to the request reaching a server on
# loopback. Prints figures only.
#   bench/touches/run.sh [presses]     (default 200; needs a build in $BUILD_DIR)
set -euo pipefail
racine=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$racine/build}
exec dbus-run-session -- "$BUILD_DIR/bench/touches/touches_bench" "$@" 2> >(grep -v '^dbus-daemon' >&2)
