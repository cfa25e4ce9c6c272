#!/usr/bin/env bash
# Run by root after scripts/test.sh: the tests that depend on who runs them, again as an
# unprivileged uid, once with subordinate ids and once without. The end-to-end file of what the
# program keeps on the machine, the discovery tests, the single-instance tests of another user.
# The uid needs no account: a private mount namespace shows an /etc/passwd, /etc/group,
# /etc/subuid and /etc/subgid of its own; nothing of the machine is written outside $TMPDIR.
# The checkout and $BUILD_DIR must be readable by another uid (.ci/run runs this from a copy).
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$racine/build}
[ "$(id -u)" -eq 0 ] || { echo "test-utilisateurs: run it as root, it switches to another uid" >&2; exit 2; }
for p in setpriv unshare newuidmap newgidmap; do
  command -v "$p" >/dev/null || { echo "test-utilisateurs: $p is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zolt-utilisateurs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"

# A uid and a block of subordinate ids that nothing on the machine uses.
uid=2000
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
sub=$(awk -F: 'BEGIN { f = 100000 } $2 + $3 > f { f = $2 + $3 } END { print f }' /etc/subuid /etc/subgid)
nom=zolt-essai

en_tant_que_uid() {  # en_tant_que_uid COMMAND...: as $uid, with the machine's view of $etc
  unshare --mount -- bash -c '
    etc=$1; shift
    for f in passwd group subuid subgid; do mount -n --bind "$etc/$f" "/etc/$f"; done
    exec "$@"' bash "$etc" \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all \
    env -i PATH="$PATH" HOME="$maison" USER="$nom" LOGNAME="$nom" TMPDIR=/tmp \
    LANG="${LANG:-C}" ${LOCPATH:+LOCPATH="$LOCPATH"} ${LC_ALL:+LC_ALL="$LC_ALL"} "$@"
}

source "$racine/tests/support/bilan.sh"
passes=0
echecs=0
contient() { grep -q -- "$2" "$1" || { echo "    $(basename "$1") lacks [$2]" >&2; return 1; }; }
sans() { ! grep -q -- "$2" "$1" || { echo "    $(basename "$1") has [$2]" >&2; return 1; }; }

for cas in avec sans; do
  etc=$tmp/etc-$cas
  maison=$tmp/maison-$cas
  mkdir -p "$etc" "$maison" "$tmp/artefacts-$cas"
  chown "$uid:$uid" "$maison" "$tmp/artefacts-$cas"
  { cat /etc/passwd; echo "$nom:x:$uid:$uid::$maison:/bin/sh"; } >"$etc/passwd"
  { cat /etc/group; echo "$nom:x:$uid:"; } >"$etc/group"
  cp /etc/subuid "$etc/subuid"
  cp /etc/subgid "$etc/subgid"
  if [ "$cas" = avec ]; then
    echo "$nom:$sub:65536" >>"$etc/subuid"
    echo "$nom:$sub:65536" >>"$etc/subgid"
  fi
  echo "== as uid $uid, $cas subordinate ids"
  verifier "uid $uid reads the build" en_tant_que_uid test -r "$build/CMakeCache.txt"

  e2e=$tmp/e2e-$cas.out
  statut=0
  en_tant_que_uid env BUILD_DIR="$build" ZOLT_E2E_ARTEFACTS="$tmp/artefacts-$cas" \
    bash "$racine/tests/e2e/run.sh" "$racine/tests/e2e/t_programme_machine.sh" 2>&1 |
    tee "$e2e" || statut=$?
  verifier "e2e t_programme_machine.sh passes" test "$statut" -eq 0
  gtest=$tmp/gtest-$cas.out
  : >"$gtest"
  for suite in "tests/integration/serveur/decouverte_integration_tests *" \
    "tests/unit/plateforme/coquille/test_coquille InstanceUniqueTest.*Autre*"; do
    read -r programme filtre <<<"$suite"
    statut=0
    en_tant_que_uid "$racine/tests/support/gtest.sh" "$build/$programme" --gtest_filter="$filtre" |
      tee "$gtest.suite" || statut=$?
    cat "$gtest.suite" >>"$gtest"
    if [ "$cas" = sans ] && [[ $filtre == InstanceUnique* ]]; then
      # Each skipped, none failed: gtest.sh fails a run of skips alone, as it should.
      verifier "$(basename "$programme") $filtre: skipped, none failed" \
        contient "$gtest.suite" '^test_coquille: 0 passed, 0 failed, [1-9][0-9]* skipped$'
    else
      verifier "$(basename "$programme") $filtre passes" test "$statut" -eq 0
    fi
  done
  grep '^SKIP ' "$gtest" >"$gtest.sauts" || true
  verifier "the discovery tests ran" sans "$gtest.sauts" '^SKIP AvahiReel'
  if [ "$cas" = avec ]; then
    verifier "the test of another user's socket ran" sans "$e2e" '^SKIP test_socket_d_un_autre_utilisateur'
    verifier "the single-instance tests of another user ran" sans "$gtest.sauts" '^SKIP InstanceUniqueTest'
  else
    verifier "the test of another user's socket says SKIP and why" \
      contient "$e2e" '^SKIP test_socket_d_un_autre_utilisateur: .*subordinate ids'
    verifier "so do the single-instance tests of another user" \
      contient "$gtest.sauts" '^SKIP InstanceUniqueTest\..*: .*subordinate ids'
  fi
  verifier "nothing was written in the user's home" test -z "$(find "$maison" -mindepth 1 | head -1)"
done
bilan users "$passes" "$echecs"
