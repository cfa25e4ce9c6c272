# The real program when its server changes under a window that is already loaded: full, shown
# again after a change of server, loads the new server's base address; a mode change on one
# server loads nothing, and full shown by the two-window full mode has the full mode's shape.

source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

# Loads of the server's page in full, on the fake at URL.
chargements_de_full() {
  requetes_de "$1" / 'String(r.headers.accept).startsWith("text/html")'
}

# Loads of the server's base address itself in full, on the fake at URL.
chargements_de_la_base() {
  requetes_de "$1" / 'String(r.headers.accept).startsWith("text/html") && !r.rawQuery'
}

# champ_adresse IMAGE: the page's address field in the settings panel ("X Y W H"): of the boxes
# the panel outlines, the one above "← Retour", its last.
champ_adresse() {
  bordes "$1" | tail -n2 | head -n1
}

# In the two-window full mode on one server, the user picks another in the chooser: full comes
# back at the new server's base address, not on the old server's page. Then a mode change on the
# new server loads nothing.
test_full_revient_sur_le_nouveau_serveur() {
  IMAGES=$ZOLT_E2E_TMP/images-changement
  mkdir -p "$IMAGES"
  sans_avahi # the chooser's network search ends at once
  demarrer_fake_8888
  demarrer_veilleur || { arreter_fake_8888; return 1; }
  nouvel_environnement
  reglages_du_widget "{\"full_mode\":true,\"server_url\":\"$FAKE_URL\"}"
  lancer "$ZOLT_WIDGET"
  local full main champ x y cx cy cw ch avant
  attendre_item || echo "  FAIL the indicator did not register"
  full=$(attendre_fenetre full 20) || echo "  FAIL no window full"
  verifier "full shows the first server" attendre_affichage "$full" oui 20
  verifier "at its base address" attendre_plus "chargements_de_full $FAKE_URL" 0 10

  cliquer_dbus "Choisir un serveur…"
  main=$(attendre_fenetre main 20) || echo "  FAIL no window main"
  verifier "the chooser shows main" attendre_affichage "$main" oui 10
  verifier "and hides full" attendre_affichage "$full" non 10
  verifier "its network search ends" attendre_fin_de_recherche "$main" "$IMAGES/reglages.png"
  champ=$(champ_adresse "$IMAGES/reglages.png")
  [ -n "$champ" ] || { echo "  FAIL no address field in the panel"; capture programme-changement-sans-champ; }
  read -r _ _ x y <<<"$(geometrie "$main")"
  read -r cx cy cw ch <<<"${champ:-0 0 0 0}"
  xdotool mousemove $((x + cx + cw / 2)) $((y + cy + ch / 2)) click 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 127.0.0.1:8888
  xdotool key Return
  verifier "the choice is made" attendre_journal \
    "^$horodatage  INFO zolt_widget: serveur_choisi server_url=http://127.0.0.1:8888 cle=None\$" 20
  verifier "full comes back in the saved mode" attendre_affichage "$full" oui 20
  verifier "at the new server's base address" attendre_plus "chargements_de_full http://127.0.0.1:8888" 0 10
  capture programme-changement-full

  echo "  -- a mode change on that server"
  cliquer_dbus "Mini-lecteur"
  verifier "mini mode hides full" attendre_affichage "$full" non 10
  avant=$(chargements_de_full http://127.0.0.1:8888)
  cliquer_dbus "Fenêtre complète"
  verifier "full mode shows it again" attendre_affichage "$full" oui 10
  verifier "without loading its page again" \
    egal "$(attendre_plus "chargements_de_full http://127.0.0.1:8888" "$avant" 3 && echo chargee)" ""
  arreter_programme TERM 143
  arreter_veilleur
  arreter_fake_8888
}

# dessus WID: whether the window manager keeps it above the others.
dessus() { etat_wm "$1" | grep -q _NET_WM_STATE_ABOVE; }
# pas_d_etat WID STATE: the window exists and is not in that state.
pas_d_etat() { local e; e=$(etat_wm "$1") && ! grep -q "$2" <<<"$e"; }

# The server's mini view shapes full as the mini player; the server then drops it, and the
# two-window full mode shows full in the full mode's shape: wide, not above, in the task bar.
test_full_quitte_la_forme_mini() {
  demarrer_fake_8888
  curl -s -X PUT "http://127.0.0.1:8888/__fake/state" -d '{"vueMini":{"vue_mini":1}}' >/dev/null
  demarrer_veilleur || { arreter_fake_8888; return 1; }
  nouvel_environnement
  lancer "$ZOLT_WIDGET"
  local full l
  attendre_item || echo "  FAIL the indicator did not register"
  full=$(attendre_fenetre full 20) || echo "  FAIL no window full"
  verifier "the mini view shows in full" attendre_affichage "$full" oui 20
  verifier "with the mini view's shape" attendre_journal "unified_window_mode full=false\$" 20
  for _ in $(seq 50); do
    read -r l _ <<<"$(geometrie "$full")"
    [ "${l:-0}" -lt 800 ] && dessus "$full" && break
    sleep 0.1
  done
  verifier "narrow" egal "$((l < 800))" 1
  verifier "above the others" dessus "$full"

  curl -s -X PUT "http://127.0.0.1:8888/__fake/state" -d '{"vueMini":null}' >/dev/null
  cliquer_dbus "Fenêtre complète"
  verifier "the server has no mini view any more" attendre_journal \
    "mini_layout_probe_absent_keeping_two_windows url=http://localhost:8888/vue-mini.json status=404 Not Found\$" 20
  for _ in $(seq 100); do
    read -r l _ <<<"$(geometrie "$full")"
    [ "${l:-0}" -ge 900 ] && ! dessus "$full" && break
    sleep 0.1
  done
  verifier "full is at least 900 wide" egal "$((l >= 900))" 1
  verifier "at the server's base address, not its mini view" \
    attendre_plus "chargements_de_la_base http://127.0.0.1:8888" 0 10
  verifier "not above the others" pas_d_etat "$full" _NET_WM_STATE_ABOVE
  verifier "in the task bar" pas_d_etat "$full" _NET_WM_STATE_SKIP_TASKBAR
  verifier "full_mode stored" egal "$(champ full_mode <"$XDG_DATA_HOME/zolt-widget/config.json")" true
  capture programme-full-apres-vue-mini
  arreter_programme TERM 143
  arreter_veilleur
  arreter_fake_8888
}
