# The real program shows the widget page in `main` against a Zolt server on
# the default address (port 8888 on loopback, inside the test's namespace).

ZOLT_WIDGET=${ZOLT_WIDGET:-$BUILD_DIR/src/app/zolt-widget}

test_page_du_widget() {
  local fake_out=$ZOLT_E2E_TMP/fake8888.out
  node "$ZOLT_RACINE/tests/fake-server/server.js" --port 8888 >"$fake_out" 2>&1 &
  local fake=$!
  for _ in $(seq 100); do grep -q '"listening"' "$fake_out" 2>/dev/null && break; sleep 0.05; done

  nouvel_environnement
  SORTIE=$ENV_DIR/sortie.log
  "$ZOLT_WIDGET" >"$SORTIE" 2>&1 &
  PROG_PID=$!
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; kill "$fake"; return 1; }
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
  kill "$PROG_PID" 2>/dev/null
  wait "$PROG_PID" 2>/dev/null
  PROG_PID=""
  kill "$fake" 2>/dev/null
  wait "$fake" 2>/dev/null
}
