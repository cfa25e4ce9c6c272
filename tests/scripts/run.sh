#!/usr/bin/env bash
# Tests of the scripts the README's commands run: scripts/build.sh on a small project (a second
# build compiles nothing whatever its folders are named, the options are those given, a folder
# configured earlier keeps working), and the counts of the test layers, which fail a run in
# which no test ran.
set -uo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
source "$racine/tests/support/bilan.sh"
passes=0
echecs=0
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zolt-scripts.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
etapes=$racine/tests/support/etapes.sh
depuis=$tmp
contient() { grep -Eq -- "$2" "$1" || { echo "    no line [$2] in:" >&2; sed 's/^/      /' "$1" >&2; return 1; }; }
cache() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# projet FOLDER: the small project, with this checkout's build.sh, in FOLDER.
projet() {
  mkdir -p "$1/scripts"
  cp -R "$ici/projet/." "$1"
  cp "$racine/scripts/build.sh" "$1/scripts/"
}
# construire SOURCE BUILD LOG [ARGUMENT...]: build.sh of the project in SOURCE into BUILD (a path
# relative to $depuis, the current folder, if it does not start with /).
construire() {
  local s=$1 b=$2 log=$3
  shift 3
  (cd "$depuis" && BUILD_DIR=$b "$s/scripts/build.sh" "$@") >"$log" 2>&1 ||
    { sed 's/^/    /' "$log" >&2; return 1; }
}
etapes_de() {  # etapes_de LOG N: the build in LOG ran N steps
  egal "$("$etapes" "$1")" "$2" || { sed 's/^/    /' "$1" >&2; return 1; }
}

echo "== a second build compiles nothing, a touched header compiles its object again"
# The source folder's path is in the dependency files of every object, the build folder's in
# those of the objects that read a generated header.
n=0
while IFS='|' read -r quoi source build; do
  n=$((n + 1))
  s=$tmp/cas$n/$source
  b=$s/$build
  depuis=$tmp
  case $build in
    /*) b=$tmp/cas$n$build ;;
    ./*) depuis=$tmp/cas$n/l\'été && b=${build#./} && mkdir -p "$depuis" ;;
  esac
  projet "$s"
  verifier "$quoi: first build" construire "$s" "$b" "$tmp/1.log"
  construire "$s" "$b" "$tmp/2.log"
  verifier "$quoi: a second build runs no step" etapes_de "$tmp/2.log" 0
  touch "$s/src/a.h"
  construire "$s" "$b" "$tmp/3.log"
  verifier "$quoi: the header's object and its library again, no more" etapes_de "$tmp/3.log" 2
  echo '#define GENERE 3' >"$s/src/genere.h.in"
  construire "$s" "$b" "$tmp/4.log"
  verifier "$quoi: a generated header read again" contient "$tmp/4.log" 'Building C object .*a\.c\.o'
done <<'EOF'
plain names|projet|build
spaces and accents|l été 2026/zolt client|build
an apostrophe in the source folder|l'été 2026/zolt client|build
an apostrophe in the build folder alone|projet|/constructions/l'été
a relative build folder, from a folder with an apostrophe|projet|./build
a dollar sign|prix $5/projet|build
EOF

echo "== each build has the options given it, not those a former one left"
s=$tmp/options/projet
projet "$s"
construire "$s" "$s/build" "$tmp/o1.log" -DZOLT_TESTS=OFF -DZOLT_WERROR=ON -DCMAKE_BUILD_TYPE=Release
verifier "given: ZOLT_TESTS=OFF" egal "$(cache "$s/build" ZOLT_TESTS)" OFF
construire "$s" "$s/build" "$tmp/o2.log"
verifier "then none: ZOLT_TESTS at its default, ON" egal "$(cache "$s/build" ZOLT_TESTS)" ON
verifier "then none: ZOLT_WERROR at its default, OFF" egal "$(cache "$s/build" ZOLT_WERROR)" OFF
verifier "then none: no build type kept" egal "$(cache "$s/build" CMAKE_BUILD_TYPE)" ""
verifier "then none: the test program is built" test -x "$s/build/essai"
construire "$s" "$s/build" "$tmp/o3.log" -DZOLT_WERROR=ON
verifier "then ZOLT_WERROR=ON alone: ZOLT_TESTS stays at its default" egal "$(cache "$s/build" ZOLT_TESTS)" ON
construire "$s" "$s/build" "$tmp/o4.log" --target fy
verifier "--target: the options are the defaults" egal "$(cache "$s/build" ZOLT_WERROR)" OFF
rm -rf "$s/build"
construire "$s" "$s/build" "$tmp/o5.log" --target fy
verifier "--target fy builds fy" test -f "$s/build/libfy.a"
verifier "and nothing else" test ! -e "$s/build/libfx.a"

echo "== a folder configured before keeps working"
s=$tmp/avant/projet
projet "$s"
cmake -S "$s" -B "$s/build" -G "Unix Makefiles" >/dev/null
verifier "configured for make: built" construire "$s" "$s/build" "$tmp/a1.log"
verifier "still for make" egal "$(cache "$s/build" CMAKE_GENERATOR)" "Unix Makefiles"
s="$tmp/avant/l'été/projet"
projet "$s"
cmake -S "$s" -B "$s/build" -G Ninja >/dev/null
verifier "configured for ninja in a path with an apostrophe: built" construire "$s" "$s/build" "$tmp/a2.log"
construire "$s" "$s/build" "$tmp/a3.log"
verifier "and a second build compiles nothing" etapes_de "$tmp/a3.log" 0

echo "== a GoogleTest program that ran no test fails"
essais=$tmp/essais/projet
projet "$essais"
construire "$essais" "$essais/build" "$tmp/g0.log"
while IFS='|' read -r quoi filtre attendu statut; do
  code=0
  "$racine/tests/support/gtest.sh" "$essais/build/essai" --gtest_filter="$filtre" >"$tmp/g.log" 2>&1 ||
    code=$?
  verifier "$quoi: the count" contient "$tmp/g.log" "^essai: $attendu\$"
  if [ "$statut" = 0 ]; then
    verifier "$quoi: passes" egal "$code" 0
  else
    verifier "$quoi: fails" test "$code" -ne 0
  fi
done <<'EOF'
one test passed, one skipped|Essai.Passe:Essai.Saute|1 passed, 0 failed, 1 skipped|0
no test matched|Aucun.*|0 passed, 0 failed, 0 skipped|1
every test skipped|Essai.Saute|0 passed, 0 failed, 1 skipped|1
EOF
# The last case above.
verifier "every test skipped: each says why" contient "$tmp/g.log" '^SKIP Essai\.Saute: no reason but the test.s$'
code=0
ZOLT_ESSAI_ECHEC=1 "$racine/tests/support/gtest.sh" "$essais/build/essai" --gtest_filter=Essai.Echoue \
  >"$tmp/g.log" 2>&1 || code=$?
verifier "a test failed: fails" test "$code" -ne 0
verifier "a test failed: the count" contient "$tmp/g.log" '^essai: 0 passed, 1 failed, 0 skipped$'

echo "== ctest that found no test fails"
code=0
"$racine/tests/support/ctest.sh" "$essais/build" 60 >"$tmp/c.log" 2>&1 || code=$?
verifier "tests found: passes" egal "$code" 0
verifier "tests found: the count" contient "$tmp/c.log" '^ctest: 2 passed, 0 failed, 1 skipped$'
construire "$essais" "$essais/build" "$tmp/c0.log" -DZOLT_TESTS=OFF
code=0
"$racine/tests/support/ctest.sh" "$essais/build" 60 >"$tmp/c.log" 2>&1 || code=$?
verifier "built with -DZOLT_TESTS=OFF: fails" test "$code" -ne 0
verifier "and says why" contient "$tmp/c.log" '^ctest: .* was built with -DZOLT_TESTS=OFF'
verifier "its count is still printed" contient "$tmp/c.log" '^ctest: 0 passed, 0 failed, 0 skipped$'

echo "== node's test runner that ran no test fails"
mkdir -p "$tmp/node"
printf '%s\n' "const t = require('node:test');" "t.test('passes', () => {});" >"$tmp/node/passe.test.js"
printf '%s\n' "const t = require('node:test');" "t.test('skipped', (c) => c.skip('why'));" \
  >"$tmp/node/saute.test.js"
printf '%s\n' "const t = require('node:test');" "t.test('fails', () => { throw new Error('no'); });" \
  >"$tmp/node/echoue.test.js"
: >"$tmp/node/vide.test.js"
while IFS='|' read -r quoi fichier attendu statut; do
  code=0
  (cd "$tmp/node" && "$racine/tests/support/node-test.sh" essai "$fichier") >"$tmp/n.log" 2>&1 ||
    code=$?
  verifier "$quoi: the count" contient "$tmp/n.log" "^essai: $attendu\$"
  if [ "$statut" = 0 ]; then verifier "$quoi: passes" egal "$code" 0; else verifier "$quoi: fails" test "$code" -ne 0; fi
done <<'EOF'
a test passed|passe.test.js|1 passed, 0 failed, 0 skipped|0
a file without tests|vide.test.js|0 passed, 0 failed, 0 skipped|1
every test skipped|saute.test.js|0 passed, 0 failed, 1 skipped|1
a test failed|echoue.test.js|0 passed, 1 failed, 0 skipped|1
EOF

echo "== an end-to-end run of a file without tests fails"
printf '%s\n' '# No test here.' >"$tmp/t_vide.sh"
code=0
"$racine/tests/e2e/run.sh" "$tmp/t_vide.sh" >"$tmp/e.log" 2>&1 || code=$?
verifier "fails" test "$code" -ne 0
verifier "and says why" contient "$tmp/e.log" '^e2e: no test ran'

bilan scripts "$passes" "$echecs"
