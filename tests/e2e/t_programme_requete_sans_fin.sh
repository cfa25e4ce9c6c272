# The real program's page against a server that stops answering: a refresh still waiting when
# the next one is due is given up, the refreshes go on every 10 s, and the page never holds more
# than its socket and two requests open to the server.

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
