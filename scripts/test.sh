#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: a Release build of
# the program, the C++ unit and integration tests through ctest, then each
# tests/<layer>/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
# Warnings are errors here, and in CI, which runs this script.
"$root/scripts/build.sh" -DZOLT_WERROR=ON "$@"

passes=0
echecs=0
couche() {  # couche NAME COMMAND...: one test layer
  local nom=$1
  shift
  echo "== $nom tests"
  if "$@"; then passes=$((passes + 1)); else echecs=$((echecs + 1)); echo "== FAILED: $nom"; fi
}
# A Release build besides, since optimisation brings warnings of its own (program only).
couche release-build env BUILD_DIR="$BUILD_DIR-release" "$root/scripts/build.sh" "$@" \
  -DCMAKE_BUILD_TYPE=Release -DZOLT_WERROR=ON -DZOLT_TESTS=OFF -DZOLT_BENCH=OFF
couche ctest bash -c "cd '$BUILD_DIR' && ctest --output-on-failure -j $(nproc) --timeout 300"
for layer in "$root"/tests/*/run.sh; do
  [ -f "$layer" ] || continue
  couche "$(basename "$(dirname "$layer")")" bash "$layer"
done
echo "layers: $passes passed, $echecs failed"
[ "$echecs" -eq 0 ]
