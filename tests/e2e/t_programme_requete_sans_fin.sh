# The real program's page against a server that stops answering: a refresh still waiting when
# the next one is due is given up, the refreshes go on every 10 s, and the page never holds more
# than its socket and two requests open to the server; the user's clicks left unanswered are
# given up too, and hold back neither the page's other requests nor the clicks after them.

FAUX=http://127.0.0.1:8888

route() { curl -s -X POST -H 'Content-Type: application/json' -d "$1" "$FAUX/__fake/routes" >/dev/null; }

# The page's own requests (the shell's carry no fetch metadata) under /api/, as "id time_ms
# closed_ms path" lines, closed_ms "-" while the fake holds the request or when it answered.
requetes_de_page() {
  curl -s "$FAUX/__fake/requests?path=/api/*" | node -e '
    let t = ""; process.stdin.on("data", (d) => (t += d)).on("end", () => {
      for (const r of JSON.parse(t)) {
        if (!r.headers["sec-fetch-mode"]) continue;
        console.log(r.id, r.time_ms, r.closed_ms === undefined ? "-" : r.closed_ms, r.path);
      }
    });'
}

# Connections of the web view's network process to the server (its socket included).
connexions() {
  ss -Htnp state established '( dport = :8888 )' | grep -c 'WebKitNetwork'
}

test_une_requete_sans_fin() {
  demarrer_fake_8888
  demarrer_widget
  attendre_fenetre main 20 >/dev/null || { echo "  FAIL no window main"; arreter_programme TERM; arreter_fake_8888; return 1; }
  timeout 20 "$ZOLT_WIDGET" >/dev/null 2>&1
  local i pret=non
  for i in $(seq 100); do
    if requetes_de_page | grep -q ' /api/v1/zones$' && curl -s "$FAUX/__fake/requests?path=/ws" | grep -q '"/ws"'; then
      pret=oui
      break
    fi
    sleep 0.1
  done
  verifier "the page set up its zone and opened its socket" egal "$pret" oui

  # The page's next widget data is held for good; every request after it, for 70 s. The shell
  # asks for the widget data too, every 2 s: until the page's comes, every one is held.
  local dernier retenue
  dernier=$(curl -s "$FAUX/__fake/requests" | node -e 'let t="";process.stdin.on("data",(d)=>(t+=d)).on("end",()=>{const r=JSON.parse(t);console.log(r.length?r[r.length-1].id:0)})')
  route '{"path":"/api/v1/widget/data","mode":"no-answer"}'
  for i in $(seq 150); do
    retenue=$(requetes_de_page | awk -v d="$dernier" '$1 > d && $4 == "/api/v1/widget/data" { print; exit }')
    [ -n "$retenue" ] && break
    sleep 0.1
  done
  verifier "the page's next refresh came" test -n "$retenue"
  route '{"method":"*","path":"/api/*","mode":"no-answer"}'
  local debut=${retenue#* }
  debut=${debut%% *}

  local plus=0 n
  for i in $(seq 140); do
    n=$(connexions)
    [ "$n" -gt "$plus" ] && plus=$n
    sleep 0.5
  done
  capture programme-requete-sans-fin
  local lignes
  lignes=$(requetes_de_page)
  echo "$lignes" >"$ZOLT_E2E_ARTEFACTS/requete-sans-fin.txt"

  # In the 70 s after the held one, a refresh each period, each given up when the next went out.
  local refreshs
  refreshs=$(echo "$lignes" | awk -v d="$debut" '$4 == "/api/v1/widget/data" && $2 > d && $2 <= d + 70000' | wc -l)
  echo "    page refreshes in the 70 s after the held one: $refreshs; connections of the page at most: $plus"
  verifier "the refreshes go on: 6 or more in 70 s" test "$refreshs" -ge 6
  local ouvertes
  ouvertes=$(echo "$lignes" | awk -v d="$debut" '
    $2 >= d { n++; t[n] = $2; c[n] = ($3 == "-" ? 1e15 : $3) }
    END {
      # The most open at once: at each start, those started before and not yet closed.
      m = 0
      for (i = 1; i <= n; i++) { k = 0; for (j = 1; j <= n; j++) if (t[j] <= t[i] && c[j] > t[i]) k++; if (k > m) m = k }
      print m
    }')
  echo "    page requests open at once at most: $ouvertes"
  local abandon
  abandon=$(echo "$lignes" | awk -v id="${retenue%% *}" '$1 == id && $3 != "-" { print $3 - $2 }')
  echo "    the held one given up after: ${abandon:--} ms"
  verifier "the held one was given up within a period" test "${abandon:-99999}" -le 10500
  verifier "two page requests open at most" test "$ouvertes" -le 2
  verifier "the socket and two requests at most" test "$plus" -le 3

  arreter_programme TERM
  arreter_fake_8888
}

# tous_entre LIST MIN MAX: each value of the comma-separated LIST within [MIN, MAX] (ms); "-" (it
# never happened) is out.
tous_entre() {
  local v
  for v in ${1//,/ }; do
    [ "$v" != - ] && [ "$v" -ge "$2" ] && [ "$v" -le "$3" ] || { echo "    [$1] not within [$2, $3]" >&2; return 1; }
  done
}

# The button "next" of the page, in the window main (320 x 520).
SUIVANT_X=224
SUIVANT_Y=369

# Eight clicks on "next" that the server never answers must not hold the web view's few
# connections to it: each is given up after a refresh period, the page's other requests go out
# again meanwhile, and no click is sent long after it was made.
test_clics_sans_reponse() {
  demarrer_fake_8888
  demarrer_widget
  local w x y i
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_programme TERM; arreter_fake_8888; return 1; }
  verifier "main shown" attendre_affichage "$w" oui 10
  for i in $(seq 150); do
    requetes_de_page | grep -q ' /api/v1/library/artwork/' && break
    sleep 0.1
  done
  sleep 1
  read -r _ _ x y <<<"$(geometrie "$w")"

  # A first click, answered, tells the zone and that the button is where it is clicked.
  local zone="" essai
  for essai in 1 2 3; do
    xdotool mousemove $((x + SUIVANT_X)) $((y + SUIVANT_Y)) click 1
    for i in $(seq 30); do
      zone=$(requetes_de_page | awk '$4 ~ /^\/api\/v1\/zones\/[0-9]+\/next$/ { print $4; exit }')
      [ -n "$zone" ] && break 2
      sleep 0.1
    done
  done
  verifier "a click on next reaches the server" test -n "$zone"
  [ -n "$zone" ] || { arreter_programme TERM; arreter_fake_8888; return 1; }
  sleep 1

  route "{\"method\":\"POST\",\"path\":\"$zone\",\"mode\":\"no-answer\"}"
  local clics=()
  for i in $(seq 8); do
    clics+=("$(date +%s%3N)")
    xdotool mousemove $((x + SUIVANT_X)) $((y + SUIVANT_Y)) click 1
    sleep 0.3
  done
  # A new track meanwhile: the page asks for its cover at once.
  sleep 1
  local n=${zone#/api/v1/zones/}
  curl -s -X POST -H 'Content-Type: application/json' "$FAUX/__fake/ws/send" \
    -d '{"type":"playback.track_changed","data":{"zone_id":'"${n%/next}"',"now_playing":{"title":"Apres","duration_ms":300000,"cover_path":"apres-les-clics.jpg"}}}' >/dev/null

  # 30 s after the first click the server lets go of what it holds, and stays up: a click the
  # page still kept to send would go out then. Its records start again empty.
  while [ "$(date +%s%3N)" -lt $((clics[0] + 30000)) ]; do sleep 0.2; done
  local avant=$ENV_DIR/requetes-avant.json apres=$ENV_DIR/requetes-apres.json
  curl -s "$FAUX/__fake/requests?path=/api/*" >"$avant"
  curl -s -X POST "$FAUX/__fake/reset" >/dev/null
  sleep 6
  curl -s "$FAUX/__fake/requests?path=/api/*" >"$apres"
  capture programme-clics-sans-reponse

  # In ms: when each "next" reached the server and when its connection closed, from its click
  # (the k-th request is the k-th click's); when the cover and a refresh came, from the first.
  local suivants envoi abandon pochette rafraichissement
  read -r suivants envoi abandon pochette rafraichissement < <(node -e '
    const fs = require("fs");
    const [avant, apres, chemin, ...clics] = process.argv.slice(1);
    const t0 = Number(clics[0]), fin = Number(clics[clics.length - 1]);
    const page = [avant, apres].flatMap((f) => JSON.parse(fs.readFileSync(f, "utf8")))
      .filter((r) => r.headers["sec-fetch-mode"] && r.at_ms >= t0 - 100);
    const mur = (r, ms) => ms + r.at_ms - r.time_ms;  // the fake s clock to the wall clock
    const suivants = page.filter((r) => r.method === "POST" && r.path === chemin);
    const envoi = suivants.map((r, k) => r.at_ms - clics[k]);
    const abandon = suivants.map((r, k) => (r.closed_ms === undefined ? "-" : mur(r, r.closed_ms) - clics[k]));
    const premiere = (f) => { const r = page.find(f); return r ? r.at_ms - t0 : "-"; };
    console.log(suivants.length, envoi.join(",") || "-", abandon.join(",") || "-",
      premiere((r) => r.path.endsWith("/apres-les-clics.jpg")),
      premiere((r) => r.path === "/api/v1/widget/data" && r.at_ms > fin));
  ' "$avant" "$apres" "$zone" "${clics[@]}")
  echo "    next requests: $suivants; sent after their clicks: $envoi; closed: $abandon"
  echo "    after the first click, the cover asked: $pochette; a refresh: $rafraichissement"
  verifier "the clicks reached the server, six of them at least" test "${suivants:-0}" -ge 6
  verifier "none was sent more than 11 s after its click" tous_entre "$envoi" 0 11000
  verifier "the page gave each up about 10 s after its click" tous_entre "$abandon" 9000 12000
  verifier "the cover of the track that came meanwhile was asked within 16 s" tous_entre "$pochette" 0 16000
  verifier "the page's refresh reached the server again within 23 s" tous_entre "$rafraichissement" 0 23000

  arreter_programme TERM
  arreter_fake_8888
}
