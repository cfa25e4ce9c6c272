# The real program's status-bar menu, read and clicked over dbusmenu: its
# items in order, the start-server option, the login item and "Quitter".

source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

test_menu_de_la_barre_d_etat_du_widget() {
  demarrer_veilleur || return 1
  demarrer_widget --session
  attendre_item || { echo "  FAIL the indicator did not register"; arreter_veilleur; return 1; }
  disposition >"$ENV_DIR/disposition.txt"
  local vues attendu
  # The session task refreshes the server line and its action at once: their
  # texts and states follow the server, checked elsewhere.
  vues=$(awk -F'\t' '$4 == "true" {print (NR <= 2 ? "ligne du serveur" : $2 "|" $3 "|" $5 "|" $6 "|" $7)}' \
    "$ENV_DIR/disposition.txt")
  attendu=$(printf '%s\n' \
    "ligne du serveur" \
    "ligne du serveur" \
    "|true||-1|separator" \
    "Fenêtre complète|true||-1|standard" \
    "Mini-lecteur|true||-1|standard" \
    "Choisir un serveur…|true||-1|standard" \
    "Ouvrir Zolt Client à l'ouverture de session|true|checkmark|0|standard" \
    "Démarrer le serveur Zolt s'il ne tourne pas|true|checkmark|0|standard" \
    "Quitter|true||-1|standard")
  verifier "items, enabled states, ticks and order" egal "$vues" "$attendu"

  cliquer_dbus "Démarrer le serveur Zolt s'il ne tourne pas"
  verifier "the option is logged" attendre_journal \
    ' INFO zolt_widget: option_demarrer_serveur_local actif=true$' 5
  verifier "and stored" grep -q '"demarrer_serveur_local":true' \
    "$XDG_DATA_HOME/zolt-widget/config.json"

  cliquer_dbus "Ouvrir Zolt Client à l'ouverture de session"
  verifier "the login item is made" attendre_journal \
    ' INFO zolt_widget: ouverture_session voulu=true reel=true$' 5
  verifier "as an autostart entry with --session" grep -q -- '--session' \
    "$XDG_CONFIG_HOME/autostart/fr.velkarindo.zolt-client.desktop"

  verifier "Quitter ends the program with status 0" quitter_par_le_menu
  arreter_veilleur
}

# Clicks "Quitter" in the status-bar menu; true when the program then ends with status 0.
quitter_par_le_menu() {
  cliquer_dbus "Quitter"
  local code=0 i
  for i in $(seq 50); do kill -0 "$PROG_PID" 2>/dev/null || break; sleep 0.1; done
  wait "$PROG_PID" 2>/dev/null || code=$?
  PROG_PID=""
  egal "$code" 0
}

# An indicator that did not reach the watcher (its registration lost, as when the watcher's
# answer comes before the indicator's bus at login) is made anew, and its menu works.
test_icone_qui_n_a_pas_atteint_le_veilleur() {
  ZOLT_VEILLEUR_REFUS=1 demarrer_veilleur || return 1
  demarrer_widget --session
  attendre_item || { echo "  FAIL the indicator did not register"; arreter_veilleur; return 1; }
  verifier "the first registration was refused" grep -q '^refus ' "$VEILLEUR_SORTIE"
  disposition >"$ENV_DIR/disposition.txt"
  verifier "the menu is there" grep -q $'\tQuitter\t' "$ENV_DIR/disposition.txt"
  verifier "and works: Quitter ends the program with status 0" quitter_par_le_menu
  arreter_veilleur
}
