#!/usr/bin/env bash
# End-to-end tests: the real program under Xvfb, in private network and mount namespaces with a
# system bus and an avahi-daemon of their own.
#   tests/e2e/run.sh [test files...]     (default: every tests/e2e/t_*.sh)
# ZOLT_E2E_PROGRAMME: the program to start (default: the shell's test program).
# Screenshots and outputs go to $ZOLT_E2E_ARTEFACTS (default: $BUILD_DIR/e2e-artefacts).
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$racine/build}
export ZOLT_E2E_PROGRAMME=${ZOLT_E2E_PROGRAMME:-$BUILD_DIR/tests/e2e/zolt-coquille-essai}
export ZOLT_E2E_ARTEFACTS=${ZOLT_E2E_ARTEFACTS:-$BUILD_DIR/e2e-artefacts}
export ZOLT_RACINE=$racine
# An address-sanitizer build of the program reports leaks at exit: not those of the libraries.
# The sanitizer splits its options at blanks: the path goes between double quotes.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=\"$racine/tests/support/lsan.supp\":print_suppressions=0}
mkdir -p "$ZOLT_E2E_ARTEFACTS"
if [ ! -x "$ZOLT_E2E_PROGRAMME" ]; then
  echo "e2e: $ZOLT_E2E_PROGRAMME is missing (build first)" >&2
  exit 1
fi
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=("$ici"/t_*.sh)
# The namespaces this is started in, which session.sh must not be in.
ZOLT_E2E_HORS="$(readlink /proc/self/ns/mnt) $(readlink /proc/self/ns/net)"
export ZOLT_E2E_HORS
# Nothing the program or the tests send can leave the machine: the network namespace has
# nothing but its own loopback. The mount namespace hides the machine's system bus and avahi.
# Run by a user, a user namespace makes them, with the user's subordinate ids where it has some.
exec "$racine/tests/support/espace_utilisateur.sh" --net --mount -- bash "$ici/session.sh" "${tests[@]}"
