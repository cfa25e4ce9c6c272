# The real program shows the widget page in `main` against a Zolt server on
# the default address (port 8888 on loopback, inside the test's namespace).

test_page_du_widget() {
  demarrer_fake_8888

  demarrer_widget
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_fake_8888; return 1; }
  timeout 20 "$ZOLT_WIDGET" >/dev/null 2>&1
  verifier "main shown" attendre_affichage "$w" oui 5

  local requetes
  requetes_faites() {
    requetes=$(curl -s "http://127.0.0.1:8888/__fake/requests")
    contient "$requetes" '"/api/v1/widget/data"' 2>/dev/null &&
      contient "$requetes" '"/ws"' 2>/dev/null
  }
  local i
  for i in $(seq 100); do requetes_faites && break; sleep 0.1; done
  verifier "the page loaded the zone data" contient "$requetes" '"/api/v1/widget/data"'
  verifier "the page opened the WebSocket" contient "$requetes" '"/ws"'
  verifier "main is 320 x 520" egal "$(geometrie "$w" | cut -d' ' -f1-2)" "320 520"
  sleep 1
  capture programme-page
  arreter_programme TERM
  arreter_fake_8888
}

# Until the server starts, 8888 takes each connection and closes it without an answer, as a
# server that is not there yet; it writes the method and path of each request, followed by
# "page" for those of a page (the shell's own requests carry no fetch metadata).
ecouteur_8888() {
  ECOUTE_8888=$(mktemp "$ZOLT_E2E_TMP/ecoute8888.XXXXXX")
  node -e '
    const fs = require("fs");
    const sortie = process.argv[1];
    require("net").createServer((c) => {
      let recu = "";
      c.on("error", () => {});
      c.on("data", (d) => {
        recu += d.toString("latin1");
        const fin = recu.indexOf("\r\n\r\n");
        if (fin < 0) return;
        const lignes = recu.slice(0, fin).split("\r\n");
        const [methode, chemin] = lignes[0].split(" ");
        const page = lignes.some((l) => /^sec-fetch-mode:/i.test(l));
        fs.appendFileSync(sortie, methode + " " + chemin + (page ? " page" : "") + "\n");
        c.destroy();
      });
    }).listen(8888, "127.0.0.1", () => fs.appendFileSync(sortie, "listening\n"));
  ' "$ECOUTE_8888" &
  ECOUTE_8888_PID=$!
  for _ in $(seq 400); do grep -q '^listening$' "$ECOUTE_8888" 2>/dev/null && break; sleep 0.05; done
}

ecouteur_8888_arrete() {
  kill "$ECOUTE_8888_PID" 2>/dev/null
  wait "$ECOUTE_8888_PID" 2>/dev/null
}

# Launched by the login item before the server is up (the usual case after a
# reboot): once the server answers, the page sets up its zone by itself, without
# a reload: the zone list is read and the track's cover is fetched.
test_page_chargee_avant_le_serveur() {
  ecouteur_8888
  demarrer_widget --session
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_programme TERM; ecouteur_8888_arrete; return 1; }
  # The page has tried the server and found nobody: its zone list is asked only once the widget
  # data failed. Then the server starts.
  local essai
  for essai in $(seq 600); do grep -q '^GET /api/v1/zones page$' "$ECOUTE_8888" 2>/dev/null && break; sleep 0.1; done
  verifier "the page tried the server before it started" grep -q '^GET /api/v1/zones page$' "$ECOUTE_8888"
  ecouteur_8888_arrete

  demarrer_fake_8888

  # The shell's media integration fetches the cover too: only the page's own request counts.
  local zones pochettes i
  for i in $(seq 300); do
    zones=$(curl -s "http://127.0.0.1:8888/__fake/requests?method=GET&path=/api/v1/zones")
    pochettes=$(curl -s "http://127.0.0.1:8888/__fake/requests?path=/api/v1/library/artwork/*")
    contient "$zones" '"/api/v1/zones"' 2>/dev/null &&
      contient "$pochettes" '"sec-fetch-dest":"image"' 2>/dev/null && break
    sleep 0.1
  done
  verifier "within one refresh the zone list is read" contient "$zones" '"/api/v1/zones"'
  verifier "and the page shows the track's cover" contient "$pochettes" '"sec-fetch-dest":"image"'
  verifier "main stays hidden" attendre_affichage "$w" non 1
  timeout 20 "$ZOLT_WIDGET" >/dev/null 2>&1
  verifier "main shown by a second launch" attendre_affichage "$w" oui 5
  sleep 1
  capture programme-page-apres-serveur
  arreter_programme TERM
  arreter_fake_8888
}

# The desktop's Now Playing shows the cover from a file of the user's cache:
# a run keeps only its own, so the file of a run that ended before the track
# changed goes when the program starts again; a second launch that hands over
# leaves the running one's cover alone.
test_pochettes_des_runs_precedents() {
  demarrer_fake_8888

  nouvel_environnement
  local dossier=$XDG_CACHE_HOME/zolt-widget/pochettes
  mkdir -p "$dossier"
  printf 'ancienne' >"$dossier/pochette-0123456789abcdef.jpeg"
  printf 'autre' >"$dossier/notes.txt"
  lancer "$ZOLT_WIDGET"
  attendre_fenetre main 20 >/dev/null || { echo "  FAIL no window main"; arreter_programme TERM; arreter_fake_8888; return 1; }

  local art i
  for i in $(seq 200); do
    art=$(playerctl -p zolt_widget metadata mpris:artUrl 2>/dev/null) && [ -n "$art" ] && break
    sleep 0.1
  done
  verifier "Now Playing shows a cover of the cache" contient "$art" "file://$dossier/pochette-"
  timeout 20 "$ZOLT_WIDGET" >/dev/null 2>&1
  verifier "the running program goes on after a second launch" kill -0 "$PROG_PID"
  verifier "only the current cover and the other file remain" \
    egal "$(cd "$dossier" && LC_ALL=C ls -A | tr '\n' ' ')" "notes.txt ${art##*/} "
  arreter_programme TERM
  arreter_fake_8888
}
