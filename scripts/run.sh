#!/usr/bin/env bash
# Installs what is missing, builds the widget alone (no tests, no benchmarks, warnings not taken
# for errors) into build-widget/ (${BUILD_DIR}-widget), and starts it with these arguments.
# scripts/test.sh builds in folders of its own: neither command rebuilds what the other built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
widget=${BUILD_DIR:-$root/build}-widget
"$root/scripts/install-deps.sh" --build-only
BUILD_DIR=$widget "$root/scripts/build.sh" -DZOLT_TESTS=OFF -DZOLT_BENCH=OFF -DZOLT_WERROR=OFF
exec "$widget/src/app/zolt-widget" "$@"
