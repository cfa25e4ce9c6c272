# The real program when a web process dies (killed as the system's out-of-memory
# killer would): the window's page comes back by itself, loaded once again at the
# address it showed, with one WARN line; with the server's mini view and without. A server
# chooser the user asked for and closed is not opened again by that load.

source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

# The page of main asks for the widget data at start, from its own origin; the program's own
# requests have none.
requetes_de_main() {
  requetes_8888 /api/v1/widget/data 'String(r.headers.origin).startsWith("zolt:")'
}
# Loads of the server's page in full.
chargements_de_full() {
  requetes_8888 / "String(r.headers.accept).startsWith(\"text/html\")"
}

nombre_de_lignes() {
  journal | grep -c -- "$1" || true
}

# WebSockets opened by the page of main: one a load.
sockets_de_main() {
  requetes_8888 /ws
}

# tuer_et_reprendre LABEL PID AGAIN ONCE: kills the web process PID of the window LABEL and checks
# that its page comes back, its requests (counted by AGAIN) made again, loaded once (counted by
# ONCE), with one WARN line.
tuer_et_reprendre() {
  local label=$1 pid=$2 compteur=$3 unique=$4 avant une
  avant=$($compteur)
  une=$($unique)
  kill -9 "$pid"
  verifier "$label: its page is loaded again" attendre_plus "$compteur" "$avant" 30
  verifier "$label: one WARN line" attendre_journal \
    "WARN zolt_widget: processus_web_arrete fenetre=$label url=.* raison=plantage" 10
  sleep 3
  verifier "$label: loaded once, not twice" egal "$($unique)" "$((une + 1))"
  verifier "$label: logged once" egal "$(nombre_de_lignes "processus_web_arrete fenetre=$label")" 1
}

processus_tues() {
  local mini=$1 ancien pm pf w
  demarrer_fake_8888
  curl -s -X PUT -H 'content-type: application/json' -d "{\"vueMini\":$mini}" \
    http://127.0.0.1:8888/__fake/state >/dev/null
  demarrer_veilleur || { arreter_fake_8888; return 1; }
  demarrer_widget --session
  attendre_item || echo "  FAIL the indicator did not register"
  attendre_plus requetes_de_main 0 30 || echo "  FAIL the page of main did not load"
  pm=$(processus_web)
  cliquer_dbus "Fenêtre complète"
  w=$(attendre_fenetre full 20) || echo "  FAIL no window full"
  attendre_plus chargements_de_full 0 30 || echo "  FAIL full did not load the server's page"
  for _ in $(seq 100); do
    pf=$(processus_web | grep -vx "$pm" | head -n1)
    [ -n "$pf" ] && break
    sleep 0.1
  done
  [ -n "$pm" ] && [ -n "$pf" ] || { echo "  FAIL web processes: main [$pm], full [$pf]"; return 1; }

  # Our page runs without a JIT, which leaves memory behind over hours; the server's keeps it.
  verifier "main: its page runs without a JIT" egal "$(jit "$pm")" off
  verifier "full: the server's page keeps its JIT" egal "$(jit "$pf")" on
  # Without a JIT the allocator's scavenger would wake every 5 ms: the extension slows it.
  verifier "main: its web process has the program's extension" egal "$(extension "$pm")" yes
  verifier "main: its allocator scavenges every 100 ms, pages unused for 300 ms" egal "$(scavenger "$pm")" "100 300"
  verifier "full: the server's page has no extension" egal "$(extension "$pf")" no

  tuer_et_reprendre main "$pm" requetes_de_main sockets_de_main
  pm=$(processus_web | grep -vx "$pf" | head -n1)
  verifier "main: its new web process too runs without a JIT" egal "$(jit "$pm")" off
  verifier "main: and scavenges at that pace" egal "$(scavenger "$pm")" "100 300"
  tuer_et_reprendre full "$pf" chargements_de_full chargements_de_full
  pf=$(processus_web | grep -vx "$pm" | head -n1)
  verifier "full: its new web process keeps its JIT" egal "$(jit "$pf")" on
  verifier "full loads the address it showed" attendre_journal \
    "processus_web_arrete fenetre=full url=http://localhost:8888/$([ "$mini" = null ] || echo '\?hote=widget') raison" 1
  capture "programme-processus-web-$([ "$mini" = null ] && echo deux || echo une)"
  arreter_programme TERM
  arreter_veilleur
  arreter_fake_8888
}

test_processus_web_tues_deux_fenetres() {
  processus_tues null
}

test_processus_web_tues_vue_mini() {
  processus_tues '{"vue_mini":1}'
}

# ecart IMAGE IMAGE: how far two images of the window are apart, from 0 (the same) to 1.
ecart() {
  compare -metric RMSE "$1" "$2" null: 2>&1 | sed -E 's/.*\((.*)\).*/\1/'
}

# vue_de_main WID: what the page of main shows, "reglages" or "lecteur", as the nearer of the
# images $IMAGES/reglages.png and $IMAGES/lecteur.png.
vue_de_main() {
  import -window "$1" "$IMAGES/vue.png"
  awk -v r="$(ecart "$IMAGES/vue.png" "$IMAGES/reglages.png")" -v l="$(ecart "$IMAGES/vue.png" "$IMAGES/lecteur.png")" \
    'BEGIN { print (r + 0 < l + 0 ? "reglages" : "lecteur") }'
}

# attendre_vue WID VIEW [SECONDS]
attendre_vue() {
  local i
  for ((i = 0; i < ${3:-5} * 4; i++)); do
    [ "$(vue_de_main "$1")" = "$2" ] && return 0
    sleep 0.25
  done
  return 1
}

# attendre_image_stable WID IMAGE [SECONDS]: waits until two shots of the window 0.25 s apart
# barely differ (a moving progress bar aside), the last one in IMAGE.
attendre_image_stable() {
  local i
  import -window "$1" "$2"
  for ((i = 0; i < ${3:-10} * 4; i++)); do
    sleep 0.25
    cp "$2" "$IMAGES/precedente.png"
    import -window "$1" "$2"
    awk -v e="$(ecart "$2" "$IMAGES/precedente.png")" 'BEGIN { exit !(e + 0 < 0.01) }' && return 0
  done
  return 1
}

# The server chooser asked from the status-bar menu, then closed by the user, is not opened again
# when the page comes back after its web process ended. BUS: avahi (a desktop's, where the
# chooser's network search lasts three seconds) or sans_avahi (where it fails at once).
choix_ferme_apres_la_fin_du_processus_web() {
  IMAGES=$ZOLT_E2E_TMP/images-choix-$1
  mkdir -p "$IMAGES"
  if [ "$1" = sans_avahi ]; then sans_avahi; fi
  demarrer_fake_8888
  demarrer_veilleur || { arreter_fake_8888; return 1; }
  demarrer_widget
  local w pm x y i avant retour rx ry rw rh
  w=$(attendre_fenetre main 20) || echo "  FAIL no window main"
  attendre_item || echo "  FAIL the indicator did not register"
  attendre_plus pochettes_de_la_page 0 30 || echo "  FAIL the page showed no cover"
  pm=$(processus_web)
  [ -n "$pm" ] || { echo "  FAIL no web process"; arreter_programme TERM; arreter_veilleur; arreter_fake_8888; return 1; }
  attendre_image_stable "$w" "$IMAGES/lecteur.png" || echo "  FAIL the player never settled"

  cliquer_dbus "Choisir un serveur…"
  local ouvert=non
  for i in $(seq 40); do
    import -window "$w" "$IMAGES/reglages.png"
    awk -v e="$(ecart "$IMAGES/reglages.png" "$IMAGES/lecteur.png")" 'BEGIN { exit !(e + 0 > 0.1) }' && ouvert=oui && break
    sleep 0.25
  done
  verifier "the menu's item opens the page's settings panel" egal "$ouvert" oui
  verifier "its network search ends" attendre_fin_de_recherche "$w" "$IMAGES/reglages.png"
  # "← Retour" is the panel's last element, where the end of the search has put it.
  retour=$(bordes "$IMAGES/reglages.png" | tail -n1)
  [ -n "$retour" ] || { echo "  FAIL no ← Retour in the panel"; capture programme-choix-sans-retour; }
  read -r _ _ x y <<<"$(geometrie "$w")"
  read -r rx ry rw rh <<<"${retour:-0 0 0 0}"
  xdotool mousemove $((x + rx + rw / 2)) $((y + ry + rh / 2)) click 1
  verifier "← Retour closes it" attendre_vue "$w" lecteur 5

  avant=$(requetes_de_main)
  kill -9 "$pm"
  verifier "the page is loaded again" attendre_plus requetes_de_main "$avant" 30
  sleep 3
  local vues=""
  for i in 1 2 3; do
    vues+="$(vue_de_main "$w") "
    sleep 0.5
  done
  verifier "it shows the player, not the chooser again" egal "$vues" "lecteur lecteur lecteur "
  capture "programme-choix-apres-processus-web-$1"
  arreter_programme TERM
  arreter_veilleur
  arreter_fake_8888
}

test_choix_du_serveur_ferme_apres_la_fin_du_processus_web() {
  choix_ferme_apres_la_fin_du_processus_web avahi
}

test_choix_du_serveur_ferme_apres_la_fin_du_processus_web_sans_avahi() {
  choix_ferme_apres_la_fin_du_processus_web sans_avahi
}
