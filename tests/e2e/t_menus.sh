# The shell's menus: the status-bar menu read and clicked over dbusmenu, the
# icon's middle click, the menu bar of `full` and its accelerators in both
# windows. A fake StatusNotifierWatcher on the session bus makes the indicator
# register.

ZOLT_E2E_PROGRAMME=$BUILD_DIR/tests/e2e/zolt-menus-essai
source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

demarrer_avec_icone() {
  demarrer_veilleur || return 1
  demarrer_programme
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  attendre_item
}

# Once the program has carried out N "regler" orders, the menu's layout over dbusmenu, read into
# FILE until it holds PATTERN (for at most 5 s).
disposition_apres_reglages() {  # N PATTERN FILE
  local i
  for i in $(seq 100); do [ "$(grep -c '^ordre regler$' "$SORTIE")" -ge "$1" ] && break; sleep 0.1; done
  for i in $(seq 50); do
    disposition >"$3"
    grep -q "$2" "$3" && break
    sleep 0.1
  done
}

# Whether the status-bar menu, read once, has an entry matching PATTERN.
menu_montre() {  # PATTERN
  local d
  d=$(disposition)
  grep -q -- "$1" <<<"$d"
}

# Waits (5 s at most) until the program's output holds exactly N lines matching PATTERN.
attendre_nombre() {  # PATTERN N
  local i
  for i in $(seq 50); do
    [ "$(grep -c -- "$1" "$SORTIE")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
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
  verifier "in that order" bash -c \
    'grep -E "^menu_(application|icone) open_web" "$1" | head -n1 | grep -q application' _ "$SORTIE"

  cliquer_dbus "Démarrer le serveur Zolt s'il ne tourne pas"
  attendre_ligne '^menu_icone demarrer_serveur$' 5 >/dev/null
  seconde_instance lire demarrer_serveur >/dev/null
  verifier "a click toggles the check item" attendre_ligne '^element demarrer_serveur .* coche=non' 5
  verifier "the menu shows it unticked" menu_montre "s'il ne tourne pas	true	true	checkmark	0"

  # The handler sees the new tick, and may take it back from inside the click.
  cliquer_dbus "Ouvrir Zolt Client à l'ouverture de session"
  verifier "the handler sees the item ticked" attendre_ligne '^case ouverture_session vue=oui$' 5
  seconde_instance lire ouverture_session >/dev/null
  verifier "the handler's change holds" attendre_ligne '^element ouverture_session .* coche=non' 5
  verifier "the menu shows it unticked again" \
    menu_montre "à l'ouverture de session	true	true	checkmark	0"
  cliquer_dbus "Ouvrir Zolt Client à l'ouverture de session"
  verifier "and the next click ticks it again" attendre_nombre '^case ouverture_session vue=oui$' 2

  cliquer_dbus "Serveur : …" 2>/dev/null
  sleep 0.5
  verifier "a disabled item sends no event" bash -c '! grep -q etat_serveur "$1"' _ "$SORTIE"

  # Changed from a task: text, enabled state and tick.
  seconde_instance regler action_serveur texte "Démarrer le serveur" >/dev/null
  seconde_instance regler action_serveur actif oui >/dev/null
  seconde_instance regler demarrer_serveur coche oui >/dev/null
  # All three done, not only the first.
  disposition_apres_reglages 3 "s'il ne tourne pas	true	true	checkmark	1" "$ENV_DIR/disposition2.txt"
  verifier "new text and enabled state over dbusmenu" \
    grep -q "^[0-9]*	Démarrer le serveur	true	true" "$ENV_DIR/disposition2.txt"
  verifier "tick set over dbusmenu" \
    grep -q "s'il ne tourne pas	true	true	checkmark	1" "$ENV_DIR/disposition2.txt"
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

# Labels show as written, also when they carry server text with "_", which the menu bus and
# GTK both read as a key mark: over dbusmenu every "_" comes doubled (the desktop shows one), and
# GTK draws the text as it is.
test_libelles_avec_souligne() {
  programmer_page_taille || return 1
  demarrer_avec_icone || { arreter_veilleur; return 1; }
  seconde_instance regler etat_serveur texte "Serveur mon_nas : en marche (1_2)" >/dev/null
  seconde_instance regler piste_suivante texte "Piste 1_2 __ _" >/dev/null
  disposition_apres_reglages 2 "	Serveur mon" "$ENV_DIR/disposition.txt"
  verifier "every _ doubled on the menu bus" egal \
    "$(awk -F'\t' '$4 == "true" && NR == 1 {print $2}' "$ENV_DIR/disposition.txt")" \
    "Serveur mon__nas : en marche (1__2)"
  verifier "the other labels as they were" egal \
    "$(awk -F'\t' '$4 == "true" && NR == 2 {print $2}' "$ENV_DIR/disposition.txt")" \
    "Arrêter le serveur"

  seconde_instance full "$FAKE_URL/taille.html" >/dev/null
  attendre_ligne '^full_ouverte' 10 >/dev/null || return 1
  seconde_instance libelles full >/dev/null
  verifier "the menu bar of full draws the text as written" attendre_ligne '^libelle Piste 1_2 __ _$' 5
  verifier "and its other labels too" attendre_ligne '^libelle Piste précédente$' 5
  arreter_programme
  arreter_veilleur
}

test_sans_veilleur() {
  demarrer_programme
  verifier "without a StatusNotifierWatcher the program starts" attendre_ligne '^pret$' 15
  seconde_instance lire quit >/dev/null
  verifier "and runs" attendre_ligne '^element quit ' 5
  verifier "a second icon with the same id is refused" \
    attendre_ligne '^seconde_icone une icône « zolt-menus-essai » existe déjà$' 2
}

test_sans_bus_de_session() {
  DBUS_SESSION_BUS_ADDRESS="unix:path=$ZOLT_E2E_TMP/aucun-bus" demarrer_programme
  verifier "without a session bus the program starts" attendre_ligne '^pret$' 15
  seconde_instance lire quit >/dev/null
  verifier "and runs" attendre_ligne '^element quit ' 5
}

# A page for `full` that reports its inner size to the fake server at load and
# on every resize.
PAGE_TAILLE='<!DOCTYPE html><html><head><meta charset="UTF-8"><title>taille</title></head><body style="margin:0;background:#8cf"><p>page</p><script>
function dire() { fetch("/taille?l=" + innerWidth + "&h=" + innerHeight); }
addEventListener("load", dire); addEventListener("resize", dire);
</script></body></html>'

programmer_page_taille() {
  node -e '
    fetch(process.argv[1] + "/__fake/routes", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify([{ method: "GET", path: "/taille.html", status: 200, contentType: "text/html", body: process.argv[2] }]) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL" "$PAGE_TAILLE"
}

# The page's last reported inner size: "L H".
derniere_taille() {
  node -e '
    fetch(process.argv[1] + "/__fake/requests?path=/taille")
      .then((r) => r.json()).then((j) => {
        const l = (Array.isArray(j) ? j : j.requests || []);
        const q = l.length ? l[l.length - 1].query : {};
        console.log((q.l || "") + " " + (q.h || ""));
      });' "$FAKE_URL"
}

# attendre_taille TEST: waits until the last reported size passes the test
# (an awk condition on $1 = width, $2 = height).
attendre_taille() {
  local cond=$1 t
  for _ in $(seq 50); do
    t=$(derniere_taille)
    echo "$t" | awk "{ exit !($cond) }" && return 0
    sleep 0.2
  done
  echo "    last size [$t] fails [$cond]" >&2
  return 1
}

# attendre_etat_full PATTERN: asks the state of full until its last answer matches (10 s at most).
attendre_etat_full() {
  local i
  for i in $(seq 20); do
    seconde_instance etat full >/dev/null
    sleep 0.5
    grep '^etat full' "$SORTIE" | tail -n1 | grep -q -- "$1" && return 0
  done
  echo "    last state of full: [$(grep '^etat full' "$SORTIE" | tail -n1)] lacks [$1]" >&2
  return 1
}

test_barre_de_menus_et_accelerateurs() {
  programmer_page_taille || return 1
  demarrer_programme
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  seconde_instance full "$FAKE_URL/taille.html" >/dev/null
  attendre_ligne '^full_ouverte' 10 >/dev/null || return 1
  local w
  w=$(attendre_fenetre full 10) || return 1
  attendre_affichage "$w" oui 5 || return 1
  verifier "the menu bar sits above the page of full" attendre_taille '$1 == 1000 && $2 > 600 && $2 < 700'
  capture menus-barre-full

  # The menus by the mouse: "Lecture", then its second item.
  local x y
  read -r _ _ x y <<<"$(geometrie "$w")"
  xdotool windowactivate --sync "$w" >/dev/null 2>&1
  ouvrir_menu $((x + 176)) $((y + 12))
  xdotool key Down Down Return
  verifier "an item chosen in the menu bar reaches the handler" \
    attendre_ligne '^menu_application piste_precedente$' 5
  ouvrir_menu $((x + 40)) $((y + 12))
  capture menus-barre-application
  xdotool key Down Return
  local apropos=""
  for _ in $(seq 30); do
    apropos=$(xdotool search --name 'Zolt Client' 2>/dev/null | while read -r a; do
      xprop -id "$a" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG && echo "$a"; done | head -n1)
    [ -n "$apropos" ] && break
    sleep 0.2
  done
  verifier "About opens a dialog" test -n "$apropos"
  capture menus-a-propos
  [ -n "$apropos" ] && xdotool windowactivate --sync "$apropos" >/dev/null 2>&1 && xdotool key Escape

  touche "$w" ctrl+k
  verifier "Ctrl+K reaches the handler" attendre_ligne '^menu_application piste_suivante$' 5
  touche "$w" ctrl+bracketleft
  verifier "Ctrl+[ reaches the handler" attendre_ligne '^menu_application reculer$' 5
  touche "$w" ctrl+Up
  verifier "Ctrl+Up reaches the handler" attendre_ligne '^menu_application volume_plus$' 5
  touche "$w" ctrl+shift+m
  verifier "Ctrl+Shift+M reaches the handler" attendre_ligne '^menu_application basculer_mini$' 5
  verifier "and the status-bar handler after it" attendre_ligne '^menu_icone basculer_mini$' 5

  seconde_instance regler piste_suivante actif non >/dev/null
  attendre_ligne '^regle piste_suivante' 5 >/dev/null
  touche "$w" ctrl+k
  touche "$w" ctrl+j
  verifier "Ctrl+J reaches the handler" attendre_nombre '^menu_application piste_precedente$' 2
  verifier "a disabled item's accelerator does nothing" \
    egal "$(grep -c '^menu_application piste_suivante$' "$SORTIE")" 1

  # Full screen: allowed in the full shape, refused in the mini shape.
  touche "$w" F11
  verifier "F11 puts full in full screen" attendre_etat_full 'visible=oui plein_ecran=oui'
  touche "$w" F11
  attendre_etat_full 'plein_ecran=non' >/dev/null

  seconde_instance forme_mini >/dev/null
  verifier "no menu bar in the narrow mini shape" attendre_taille '$1 == 360 && $2 == 140'
  capture menus-barre-mini
  touche "$w" F11
  sleep 1
  seconde_instance etat full >/dev/null
  verifier "F11 refused in the mini shape" \
    bash -c 'sleep 1; grep "^etat full" "$1" | tail -n1 | grep -q plein_ecran=non' _ "$SORTIE"
  touche "$w" ctrl+k  # still disabled
  touche "$w" ctrl+bracketright
  verifier "accelerators work without the menu bar" attendre_ligne '^menu_application avancer$' 5
  seconde_instance forme_complete >/dev/null
  verifier "the menu bar comes back in the full shape" attendre_taille '$1 == 1000 && $2 < 700'

  # The window main, without a menu bar, has the accelerators too.
  seconde_instance montrer >/dev/null
  local m
  m=$(attendre_fenetre main 10) || return 1
  attendre_affichage "$m" oui 5 || return 1
  touche "$m" ctrl+Down
  verifier "Ctrl+Down in main reaches the handler" attendre_ligne '^menu_application volume_moins$' 5

  # Hide: every window of the application.
  touche "$w" ctrl+h
  verifier "Ctrl+H hides full" attendre_affichage "$w" non 5
  verifier "and main" attendre_affichage "$m" non 5
  seconde_instance full "$FAKE_URL/taille.html" >/dev/null
  seconde_instance montrer >/dev/null
  attendre_affichage "$w" oui 5
  attendre_affichage "$m" oui 5

  # Close window: a close request, which full's handler turns into hiding.
  touche "$w" ctrl+w
  verifier "Ctrl+W asks full to close" attendre_ligne '^fermeture_empechee full$' 5
  verifier "the predefined item's event reaches the handlers" \
    attendre_ligne '^menu_application zolt-predefini-' 5
  verifier "full hidden" attendre_affichage "$w" non 5

  # Quit: an exit request, then the end.
  touche "$m" ctrl+q
  verifier "Ctrl+Q is an exit request" attendre_ligne '^demande_sortie 0$' 5
  verifier "the program ends with status 0" attendre_ligne '^fin 0$' 5
}
