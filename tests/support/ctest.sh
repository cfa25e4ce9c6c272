#!/usr/bin/env bash
# ctest.sh BUILD TIMEOUT: the ctest suites of a build; then each test skipped, "SKIP NAME: WHY",
# and "ctest: N passed, N failed, N skipped". Fails when a test failed or when none ran.
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
source "$ici/bilan.sh"
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
ok=0
(cd "$1" && ctest --output-on-failure -j "$(nproc)" --timeout "$2") | tee "$sortie" || ok=1
awk -f "$ici/sauts.awk" "$1/Testing/Temporary/LastTest.log" 2>/dev/null
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$sortie")
echecs=$(sed -n 's/.* \([0-9]*\) tests failed out of .*/\1/p' "$sortie")
sautes=$(grep -c ' (Skipped)$' "$sortie")
bilan ctest "$((${total:-0} - ${echecs:-0} - sautes))" "${echecs:-0}" "$sautes" || ok=1
if [ "${total:-0}" -eq 0 ] && grep -q '^ZOLT_TESTS:BOOL=OFF$' "$1/CMakeCache.txt" 2>/dev/null; then
  echo "ctest: $1 was built with -DZOLT_TESTS=OFF"
fi
exit "$ok"
