#!/usr/bin/env bash
# Shows the URL parser's conformance count: ctest runs the same test but keeps its output to
# itself when it passes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
exec "$root/tests/support/gtest.sh" "$build/src/plateforme/url/tests/zolt_url_tests" \
  --gtest_filter='Conformance.*'
