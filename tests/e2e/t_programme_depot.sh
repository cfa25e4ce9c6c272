# The real program: something dropped on a window never replaces its page.

SOURCE_GLISSER=${SOURCE_GLISSER:-$BUILD_DIR/tests/e2e/zolt-source-glisser}

# glisser FROM_WID TO_WID: a left-button drag from the middle of one window to the middle of
# another, in small steps, as a hand would.
glisser() {
  local w h x y x2 y2 i
  read -r w h x y <<<"$(geometrie "$1")"
  x=$((x + w / 2)) y=$((y + h / 2))
  read -r w h x2 y2 <<<"$(geometrie "$2")"
  x2=$((x2 + w / 2)) y2=$((y2 + h / 2))
  xdotool mousemove "$x" "$y"
  sleep 0.2
  xdotool mousedown 1
  for i in $(seq 1 20); do
    xdotool mousemove $((x + (x2 - x) * i / 20)) $((y + (y2 - y) * i / 20))
    sleep 0.05
  done
  sleep 0.5
  xdotool mousemove $((x2 + 3)) "$y2"
  sleep 0.5
  xdotool mouseup 1
}

test_un_lien_depose_sur_main_ne_remplace_pas_la_page() {
  demarrer_fake_8888

  demarrer_widget
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_fake_8888; return 1; }
  timeout 20 "$ZOLT_WIDGET" >/dev/null 2>&1
  verifier "main shown" attendre_affichage "$w" oui 5
  verifier "the page connected" curl -sf -X POST -H 'Content-Type: application/json' \
    -d '{"wsClients":1,"timeoutMs":10000}' http://127.0.0.1:8888/__fake/wait -o /dev/null

  local source_out=$ENV_DIR/source.out
  "$SOURCE_GLISSER" "http://127.0.0.1:8888/lien-depose" >"$source_out" 2>&1 &
  local source=$! s i
  for i in $(seq 100); do s=$(xdotool search --onlyvisible --name '^zolt-source-glisser$' 2>/dev/null | head -n1)
    [ -n "$s" ] && break; sleep 0.1; done
  # Side by side, so that the drag crosses nothing else.
  xdotool windowmove "$w" 100 100
  xdotool windowmove "$s" 700 100
  sleep 0.5
  glisser "$s" "$w"
  for i in $(seq 50); do grep -q '^fin$' "$source_out" && break; sleep 0.1; done
  verifier "the drag went through" grep -q '^fin$' "$source_out"
  sleep 2

  local requetes ws
  requetes=$(curl -s "http://127.0.0.1:8888/__fake/requests?path=/lien-depose")
  verifier "nothing loaded the dropped address" egal "$requetes" "[]"
  ws=$(curl -s "http://127.0.0.1:8888/__fake/ws" | champ clients.length)
  verifier "the page is still there, connected" egal "$ws" 1
  verifier "main still shown" est_affichee "$w"
  capture programme-depot

  kill "$source" 2>/dev/null
  wait "$source" 2>/dev/null
  arreter_programme TERM
  arreter_fake_8888
}
