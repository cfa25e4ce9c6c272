#!/usr/bin/env bash
# espace_utilisateur.sh [UNSHARE OPTION...] -- COMMAND...
# Runs COMMAND in the namespaces the options ask for (--net, --mount...), as root there.
#  - Root runs it as it is, under unshare when options are given.
#  - A user runs it in a user namespace of its own where the user is root and, where the user has
#    subordinate ids (/etc/subuid and /etc/subgid, with newuidmap and newgidmap), those ids as
#    1, 2, ... beside it, so that other users (nobody, 65534) exist there. Without them,
#    ZOLT_SANS_AUTRE_UTILISATEUR says why for the tests that need another user.
# Exits with 77 and says why when the machine allows no such namespace.
set -euo pipefail
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: $0 [UNSHARE OPTION...] -- COMMAND..." >&2; exit 2; }
shift

if [ "$(id -u)" -eq 0 ]; then
  [ ${#options[@]} -gt 0 ] || exec "$@"
  exec unshare "${options[@]}" -- "$@"
fi

# plage FILE: "START COUNT" of the user's first range in FILE, by name or by id.
plage() {
  local nom
  nom=$(id -un 2>/dev/null || true)
  awk -F: -v nom="$nom" -v uid="$(id -u)" \
    '($1 == nom && nom != "") || $1 == uid { print $2, $3; exit }' "$1" 2>/dev/null || true
}

pourquoi=""
if ! command -v newuidmap >/dev/null || ! command -v newgidmap >/dev/null; then
  pourquoi="newuidmap and newgidmap are missing (package uidmap)"
else
  read -r uids nu < <(plage /etc/subuid; echo) || true
  read -r gids ng < <(plage /etc/subgid; echo) || true
  if [ -z "${uids:-}" ] || [ -z "${gids:-}" ]; then
    pourquoi="uid $(id -u) has no subordinate ids in /etc/subuid and /etc/subgid"
  else
    n=$((nu < ng ? nu : ng))
    n=$((n < 65535 ? n : 65535))
    carte=(--map-user=0 --map-group=0 "--map-users=$uids,1,$n" "--map-groups=$gids,1,$n")
    if sortie=$(unshare "${carte[@]}" "${options[@]}" -- true 2>&1); then
      exec unshare "${carte[@]}" "${options[@]}" -- "$@"
    fi
    pourquoi="the subordinate ids of uid $(id -u) cannot be mapped: $sortie"
  fi
fi

if ! sortie=$(unshare --map-root-user "${options[@]}" -- true 2>&1); then
  echo "no user namespace here: $sortie" >&2
  exit 77
fi
export ZOLT_SANS_AUTRE_UTILISATEUR=$pourquoi
exec unshare --map-root-user "${options[@]}" -- "$@"
