#!/usr/bin/env bash
# Installs what is missing, builds, and starts the widget.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --build-only
"$root/scripts/build.sh" -DZOLT_TESTS=OFF -DZOLT_BENCH=OFF
exec "${BUILD_DIR:-$root/build}/src/app/zolt-widget" "$@"
