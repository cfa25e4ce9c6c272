#!/usr/bin/env bash
# node-test.sh NAME [NODE OPTION...] FILE...: node's test runner on these files, then
# "NAME: N passed, N failed, N skipped". Fails when a test failed or when none ran.
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
source "$ici/bilan.sh"
nom=$1
shift
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
node --test --test-reporter=tap "$@" 2>&1 | tee "$sortie"
statut=${PIPESTATUS[0]}
# The run's own summary is the one not indented; cancelled tests were not passed. A file that
# holds no test is reported as a test passed, named by the file's path: it ran none.
read -r passes echecs sautes < <(awk '
  /^# (pass|fail|cancelled|skipped|todo) [0-9]+$/ { n[$2] = $3 }
  /^ok [0-9]+ - \// {
    f = substr($0, index($0, " - ") + 3)
    if ((getline ligne < f) >= 0) { vides++; print "node: " f " holds no test" > "/dev/stderr" }
  }
  END { print n["pass"] - vides, n["fail"] + n["cancelled"], n["skipped"] + n["todo"] }' "$sortie")
bilan "$nom" "$passes" "$echecs" "$sautes" || [ "$statut" -ne 0 ] || statut=1
exit "$statut"
