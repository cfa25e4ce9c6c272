#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: a Release build of
# the program, the C++ unit and integration tests through ctest, the same under the
# address sanitizer and some under the thread sanitizer (builds of their own beside
# $BUILD_DIR), then each tests/<layer>/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
# Every test and benchmark, warnings as errors (here and in CI, which runs this script). The
# widget of scripts/run.sh is built in a folder of its own, without either.
"$root/scripts/build.sh" -DZOLT_TESTS=ON -DZOLT_BENCH=ON -DZOLT_WERROR=ON "$@"

passes=0
echecs=0
couche() {  # couche NAME COMMAND...: one test layer
  local nom=$1
  shift
  echo "== $nom tests"
  local debut=$SECONDS
  if "$@"; then passes=$((passes + 1)); else echecs=$((echecs + 1)); echo "== FAILED: $nom"; fi
  echo "== $nom: $((SECONDS - debut)) s"
}
# A Release build besides, since optimisation brings warnings of its own (program only).
couche release-build env BUILD_DIR="$BUILD_DIR-release" "$root/scripts/build.sh" "$@" \
  -DCMAKE_BUILD_TYPE=Release -DZOLT_WERROR=ON -DZOLT_TESTS=OFF -DZOLT_BENCH=OFF

couche ctest "$root/tests/support/ctest.sh" "$BUILD_DIR" 300

# The C++ tests again under the address and undefined-behaviour sanitizers, in a build of their
# own: a job freed at shutdown or a read past a buffer passes the plain build unseen.
asan() {
  # Memory that libraries keep until exit is not reported (glibc's, under a LOCPATH locale).
  local LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=\"$root/tests/support/lsan.supp\":print_suppressions=0}
  export LSAN_OPTIONS
  BUILD_DIR="$BUILD_DIR-asan" "$root/scripts/build.sh" "$@" -DZOLT_SANITIZE=address \
    -DZOLT_WERROR=ON -DZOLT_BENCH=OFF &&
    "$root/tests/support/ctest.sh" "$BUILD_DIR-asan" 600
}
couche asan asan "$@"

# The suites whose threads are ours (run time, log writer, process reaper, single instance,
# HTTP client) under the thread sanitizer. GTK, WebKit and GLib are not built for it, so the
# suites that need them stay out.
tsan_suites=(test_runtime test_socle test_processus test_coquille http_integration_tests)
tsan() {
  local b="$BUILD_DIR-tsan" suite chemin ok=0
  BUILD_DIR=$b "$root/scripts/build.sh" "$@" -DZOLT_SANITIZE=thread -DZOLT_WERROR=ON \
    -DZOLT_BENCH=OFF --target "${tsan_suites[@]}" || return 1
  for suite in "${tsan_suites[@]}"; do
    chemin=$(find "$b/tests" -name "$suite" -type f -perm -u+x | head -1)
    echo "-- $suite"
    TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$root/tests/support/gtest.sh" "$chemin" || ok=1
  done
  return "$ok"
}
couche tsan tsan "$@"
for layer in "$root"/tests/*/run.sh; do
  [ -f "$layer" ] || continue
  couche "$(basename "$(dirname "$layer")")" bash "$layer"
done
echo "layers: $passes passed, $echecs failed"
[ "$echecs" -eq 0 ]
