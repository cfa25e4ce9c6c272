# Helpers of the tests that read the status-bar menu: a fake
# StatusNotifierWatcher on the session bus, and the indicator's menu over dbusmenu.

VEILLEUR=$BUILD_DIR/tests/e2e/zolt-veilleur-sni
VEILLEUR_PID=""
SNI_NOM=""
SNI_CHEMIN=""

demarrer_veilleur() {
  VEILLEUR_SORTIE=$ZOLT_E2E_TMP/veilleur.$$.out
  "$VEILLEUR" >"$VEILLEUR_SORTIE" 2>&1 &
  VEILLEUR_PID=$!
  for _ in $(seq 200); do
    grep -q '^pret$' "$VEILLEUR_SORTIE" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

arreter_veilleur() {
  [ -n "$VEILLEUR_PID" ] || return 0
  kill "$VEILLEUR_PID" 2>/dev/null || true
  wait "$VEILLEUR_PID" 2>/dev/null || true
  VEILLEUR_PID=""
}

# Waits for the indicator to register; sets SNI_NOM and SNI_CHEMIN. A loaded machine can take
# well over ten seconds to start the program and its web process.
attendre_item() {
  local l
  for _ in $(seq 300); do
    l=$(grep -m1 '^item ' "$VEILLEUR_SORTIE" 2>/dev/null) && break
    sleep 0.1
  done
  if [ -z "${l:-}" ]; then
    # What the watcher and the program said, to tell a slow start from one that never registers.
    echo "    no item registered; watcher output:" >&2
    sed 's/^/      /' "$VEILLEUR_SORTIE" >&2
    [ -n "${ENV_DIR:-}" ] && [ -f "$ENV_DIR/erreurs.log" ] && tail -n 20 "$ENV_DIR/erreurs.log" | sed 's/^/      program: /' >&2
    [ -n "${PROG_PID:-}" ] && ! kill -0 "$PROG_PID" 2>/dev/null && echo "      program $PROG_PID is not running" >&2
    return 1
  fi
  read -r _ SNI_NOM SNI_CHEMIN <<<"$l"
}

# The status-bar menu: "dbusmenu-id<TAB>label<TAB>enabled<TAB>visible<TAB>toggle-type<TAB>toggle-state<TAB>type".
disposition() {
  "$VEILLEUR" disposition "$SNI_NOM" "$SNI_CHEMIN" | tail -n +2
}
chemin_menu() {
  "$VEILLEUR" disposition "$SNI_NOM" "$SNI_CHEMIN" | head -n1 | cut -d' ' -f2
}
# The dbusmenu id of the visible entry with this label.
id_dbus() {
  disposition | awk -F'\t' -v l="$1" '$2 == l && $4 == "true" {print $1; exit}'
}
cliquer_dbus() {
  local id
  id=$(id_dbus "$1") || return 1
  [ -n "$id" ] || { echo "    no entry labelled [$1]" >&2; return 1; }
  gdbus call --session --dest "$SNI_NOM" --object-path "$(chemin_menu)" \
    --method com.canonical.dbusmenu.Event "$id" clicked '<int32 0>' 0 >/dev/null
}

