# The display modes on the real shell (program zolt-modes-essai): the single
# window when the server has a mini view, its reserved paths, the two windows
# otherwise, and the way back after a close.

PROGRAMME_MODES=$BUILD_DIR/tests/integration/fenetres/zolt-modes-essai

# etat_fake JSON: shallow-merges the fake server's model.
etat_fake() {
  node -e '
    fetch(process.argv[1] + "/__fake/state", { method: "PUT", headers: { "content-type": "application/json" },
      body: process.argv[2] }).then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' \
    "$FAKE_URL" "$1"
}

requetes_recues() {
  node -e '
    fetch(process.argv[1] + "/__fake/requests?path=" + encodeURIComponent(process.argv[2]))
      .then((r) => r.json()).then((j) => console.log((Array.isArray(j) ? j : j.requests || []).length));' \
    "$FAKE_URL" "$1"
}

# attendre_journal PATTERN [SECONDS]: waits for a line of the program's log.

# attendre_taille WID "W H" [SECONDS]
attendre_taille() {
  local i
  for ((i = 0; i < ${3:-10} * 10; i++)); do
    [ "$(geometrie "$1" | cut -d' ' -f1,2)" = "$2" ] && return 0
    sleep 0.1
  done
  echo "    expected [$2], got [$(geometrie "$1" | cut -d' ' -f1,2)]" >&2
  return 1
}

ordre() {
  seconde_instance "$@" >/dev/null
}

# The mini view's page tells the fake server once its load has ended, so that a
# script sent afterwards runs in it and not in the page being replaced.
mini_vue_signale_son_chargement() {
  node -e '
    const page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vue mini</title></head>" +
      "<body><a href=\"https://example.org/disque?id=1\" style=\"position:fixed;left:0;top:0;width:300px;height:100px;display:block;background:#fc0\">disque</a>" +
      "<script>addEventListener(\"load\", () => fetch(\"/__mini-chargee\"));</script></body></html>";
    fetch(process.argv[1] + "/__fake/routes", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ path: "/", query: { vue: "mini" }, body: page, contentType: "text/html; charset=utf-8" }) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL"
}

# attendre_requete PATH [SECONDS]: waits until the fake server has received a request for PATH.
attendre_requete() {
  node -e '
    fetch(process.argv[1] + "/__fake/wait", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ path: process.argv[2], timeoutMs: process.argv[3] * 1000 }) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL" "$1" "${2:-10}"
}

test_vue_unique_et_chemins_reserves() {
  local ZOLT_E2E_PROGRAMME=$PROGRAMME_MODES
  etat_fake '{"vueMini":{"vue_mini":1}}' || return 1
  mini_vue_signale_son_chargement || return 1
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1

  ordre mode mini
  attendre_ligne '^fait mode' 15 >/dev/null || return 1
  local w
  w=$(attendre_fenetre full 10) || return 1
  verifier "mini view shown in full" attendre_affichage "$w" oui 5
  verifier "mini view unfolded: 360 x 560" attendre_taille "$w" "360 560"
  verifier "single-window mini mode logged" attendre_journal 'unified_window_mode full=false'
  verifier "kept out of the task bar" bash -c "xprop -id $w _NET_WM_STATE | grep -q SKIP_TASKBAR"
  if ! attendre_requete /__mini-chargee 20; then
    echo "  FAIL mini view page loaded; the program said:"
    ECHECS=$((ECHECS + 1))
    tail -n 20 "$ENV_DIR/erreurs.log" | sed 's/^/      /'
    echo "    and the server was asked for:"
    curl -s "$FAKE_URL/__fake/requests" | node -e '
      for (const r of JSON.parse(require("fs").readFileSync(0, "utf8"))) console.log("      " + r.method + " " + r.path + (r.rawQuery ? "?" + r.rawQuery : ""));'
  else
    echo "  ok   mini view page loaded"
  fi
  capture modes-vue-mini

  ordre script full 'location.href = "/__widget/replier"'
  verifier "fold: 360 x 140" attendre_taille "$w" "360 140"
  verifier "fold logged" attendre_journal 'mini_replie replie=true'
  ordre script full 'location.href = "/__widget/zone/2"'
  verifier "zone reported" attendre_journal 'zone_visee_signalee zone_id=2'
  verifier "reserved paths never reach the server" egal "$(requetes_recues '/__widget/*')" 0

  local x y
  read -r _ _ x y <<<"$(geometrie "$w")"
  xdotool mousemove $((x + 50)) $((y + 50)) click 1
  verifier "the user's click on a link of another origin goes to the browser" \
    attendre_ligne '^ouvrir https://example.org/disque\?id=1$' 5
  ordre script full 'location.href = "data:text/html,x"'
  verifier "a data URL is refused" attendre_journal 'navigation_refusee url=data:text/html,x'

  ordre script full 'location.href = "/__widget/complet"'
  verifier "full mode from the mini view" attendre_journal 'unified_window_mode full=true'
  verifier "full mode size within 900..1200 x 600..800" bash -c \
    "for i in \$(seq 50); do read -r l h _ <<<\"\$(xwininfo -id $w | awk '/Width:/{w=\$2} /Height:/{h=\$2} END{print w, h}')\"; \
       [ \"\$l\" -ge 900 ] && [ \"\$l\" -le 1200 ] && [ \"\$h\" -ge 600 ] && [ \"\$h\" -le 800 ] && exit 0; sleep 0.1; done; exit 1"
  capture modes-vue-complete

  # Closing hides full; bringing the widget back applies the saved mode again.
  demander_fermeture "$w" attendre_affichage "$w" non 3
  verifier "a close request hides full" attendre_affichage "$w" non 5
  ordre montrer
  verifier "brought back" attendre_affichage "$w" oui 10
  verifier "still the one window full" egal "$(fenetre_par_label full)" "$w"
  etat_fake '{"vueMini":null}'
  curl -s -X DELETE "$FAKE_URL/__fake/routes" >/dev/null
}

test_deux_fenetres() {
  local ZOLT_E2E_PROGRAMME=$PROGRAMME_MODES
  etat_fake '{"vueMini":null}' || return 1
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  local m
  m=$(attendre_fenetre main 10) || return 1

  ordre mode complet
  attendre_ligne '^fait mode' 15 >/dev/null || return 1
  local w
  w=$(attendre_fenetre full 10) || return 1
  verifier "full shown" attendre_affichage "$w" oui 5
  verifier "main hidden" attendre_affichage "$m" non 5
  verifier "no mini view: two windows" attendre_journal \
    "mini_layout_probe_absent_keeping_two_windows url=$FAKE_URL/vue-mini.json status=404 Not Found"
  verifier "full opened at the server address" attendre_journal "full_window_opened url=$FAKE_URL\$"

  ordre mode mini
  verifier "mini: full hidden" attendre_affichage "$w" non 5
  verifier "mini: main shown" attendre_affichage "$m" oui 5
  verifier "the mode is stored" bash -c \
    'for i in $(seq 50); do grep -q "\"full_mode\":false" "$1" && exit 0; sleep 0.1; done; exit 1' _ \
    "$XDG_DATA_HOME/zolt-widget/config.json"
}

# A server address that is not http or https (written by hand in the settings file) is never
# loaded in full, not even as its first page: the script of a javascript: address or of a data:
# page would run there. Each of them asks the fake server for /__execute if it runs; a script run
# afterwards asks for /__apres, which orders the check.
test_adresse_ni_http_ni_https_jamais_chargee() {
  local ZOLT_E2E_PROGRAMME=$PROGRAMME_MODES
  etat_fake '{"vueMini":null}' || return 1
  local adresse
  for adresse in "javascript:fetch('$FAKE_URL/__execute')" \
    "data:text/html,<script>fetch('$FAKE_URL/__execute')</script>"; do
    curl -s -X DELETE "$FAKE_URL/__fake/requests" >/dev/null
    demarrer_programme --serveur "$adresse"
    attendre_ligne '^pret$' 15 >/dev/null || return 1
    ordre mode complet
    attendre_ligne '^fait mode' 15 >/dev/null || return 1
    verifier "${adresse%%:*}: full made" attendre_journal 'full_window_opened url=' 10
    verifier "${adresse%%:*}: its first page refused" attendre_journal 'WARN zolt_widget: navigation_refusee url=' 10
    ordre script full "fetch('$FAKE_URL/__apres')"
    attendre_requete /__apres 15 || echo "    the script after it did not run" >&2
    verifier "${adresse%%:*}: the address's script never ran" egal "$(requetes_recues /__execute)" 0
    arreter_programme
  done
}
