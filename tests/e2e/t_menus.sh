# The shell's menus: the status-bar menu read and clicked over dbusmenu, the
# icon's middle click, the menu bar of `full` and its accelerators in both
# windows. A fake StatusNotifierWatcher on the session bus makes the indicator
# register.

ZOLT_E2E_PROGRAMME=$BUILD_DIR/tests/e2e/zolt-menus-essai
VEILLEUR=$BUILD_DIR/tests/e2e/zolt-veilleur-sni
VEILLEUR_PID=""
SNI_NOM=""
SNI_CHEMIN=""

demarrer_veilleur() {
  VEILLEUR_SORTIE=$ZOLT_E2E_TMP/veilleur.$$.out
  "$VEILLEUR" >"$VEILLEUR_SORTIE" 2>&1 &
  VEILLEUR_PID=$!
  for _ in $(seq 50); do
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

# Waits for the indicator to register; sets SNI_NOM and SNI_CHEMIN.
attendre_item() {
  local l
  for _ in $(seq 100); do
    l=$(grep -m1 '^item ' "$VEILLEUR_SORTIE" 2>/dev/null) && break
    sleep 0.1
  done
  [ -n "${l:-}" ] || return 1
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

demarrer_avec_icone() {
  demarrer_veilleur || return 1
  demarrer_programme
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  attendre_item
}

test_menu_de_la_barre_d_etat() {
  demarrer_avec_icone || { arreter_veilleur; return 1; }
  verifier "the indicator registered" test -n "$SNI_NOM"
  local titre
  titre=$(gdbus call --session --dest "$SNI_NOM" --object-path "$SNI_CHEMIN" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title)
  verifier "the tooltip is the indicator's title" contient "$titre" "Zolt Client"
  disposition >"$ENV_DIR/disposition.txt"
  local vues
  vues=$(awk -F'\t' '$4 == "true" {print $2 "|" $3 "|" $5 "|" $6 "|" $7}' "$ENV_DIR/disposition.txt")
  local attendu
  attendu=$(printf '%s\n' \
    "Serveur : …|false||-1|standard" \
    "Arrêter le serveur|false||-1|standard" \
    "|true||-1|separator" \
    "Fenêtre complète|true||-1|standard" \
    "Mini-lecteur|true||-1|standard" \
    "Choisir un serveur…|true||-1|standard" \
    "Ouvrir Zolt Client à l'ouverture de session|true|checkmark|0|standard" \
    "Démarrer le serveur Zolt s'il ne tourne pas|true|checkmark|1|standard" \
    "Quitter|true||-1|standard")
  verifier "labels, enabled, toggle states and order" egal "$vues" "$attendu"

  cliquer_dbus "Fenêtre complète"
  verifier "the application handler first" attendre_ligne '^menu_application open_web$' 5
  verifier "then the status-bar handler" attendre_ligne '^menu_icone open_web$' 5
  verifier "in that order" bash -c "grep -E '^menu_(application|icone) open_web' '$SORTIE' | head -n1 | grep -q application"

  cliquer_dbus "Ouvrir Zolt Client à l'ouverture de session"
  attendre_ligne '^menu_icone ouverture_session$' 5 >/dev/null
  seconde_instance lire ouverture_session >/dev/null
  verifier "a click toggles the check item before the handlers" \
    attendre_ligne '^element ouverture_session .* coche=oui' 5
  verifier "the menu shows it ticked" bash -c \
    "'$VEILLEUR' disposition '$SNI_NOM' '$SNI_CHEMIN' | grep -q \"à l'ouverture de session	true	true	checkmark	1\""

  cliquer_dbus "Serveur : …" 2>/dev/null
  sleep 0.5
  verifier "a disabled item sends no event" bash -c "! grep -q 'etat_serveur' '$SORTIE'"

  # Changed from a task: text, enabled state and tick.
  seconde_instance regler action_serveur texte "Démarrer le serveur" >/dev/null
  seconde_instance regler action_serveur actif oui >/dev/null
  seconde_instance regler demarrer_serveur coche non >/dev/null
  attendre_ligne '^ordre regler' 5 >/dev/null
  sleep 0.5
  disposition >"$ENV_DIR/disposition2.txt"
  verifier "new text and enabled state over dbusmenu" \
    grep -q "^[0-9]*	Démarrer le serveur	true	true" "$ENV_DIR/disposition2.txt"
  verifier "tick cleared over dbusmenu" \
    grep -q "s'il ne tourne pas	true	true	checkmark	0" "$ENV_DIR/disposition2.txt"
  cliquer_dbus "Démarrer le serveur"
  verifier "an item enabled later sends its event" attendre_ligne '^menu_icone action_serveur$' 5

  # The icon's middle click is its click.
  gdbus call --session --dest "$SNI_NOM" --object-path "$SNI_CHEMIN" \
    --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null
  verifier "middle click: left button released" \
    attendre_ligne '^icone zolt-menus-essai clic gauche relache$' 5

  cliquer_dbus "Quitter"
  verifier "Quitter reaches both handlers" attendre_ligne '^menu_application quit$' 5
  verifier "the program ends with status 0" attendre_ligne '^fin 0$' 5
  arreter_veilleur
}

test_sans_veilleur() {
  demarrer_programme
  verifier "without a StatusNotifierWatcher the program starts" attendre_ligne '^pret$' 15
  seconde_instance lire quit >/dev/null
  verifier "and runs" attendre_ligne '^element quit ' 5
}
