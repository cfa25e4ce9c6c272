#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: the C++ unit and
# integration tests through ctest, then each tests/<layer>/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$@"

status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 300) || status=1
for layer in "$root"/tests/*/run.sh; do
  [ -f "$layer" ] || continue
  echo "== $(basename "$(dirname "$layer")") tests"
  bash "$layer" || status=1
done
exit $status
