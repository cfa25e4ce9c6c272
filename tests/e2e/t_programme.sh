# The real program, zolt-widget, through the shell: main hidden at start, and
# every later launch handed over to the running one (status 0, one log line
# each), which brings main back.

PROGRAMME_REEL=${ZOLT_E2E_WIDGET:-$BUILD_DIR/src/app/zolt-widget}

test_programme_reel_instance_unique() {
  [ -x "$PROGRAMME_REEL" ] || { echo "  (no $PROGRAMME_REEL: skipped)"; return 0; }
  nouvel_environnement
  SORTIE=$ENV_DIR/sortie.log
  "$PROGRAMME_REEL" >"$SORTIE" 2>&1 &
  PROG_PID=$!
  local w i code
  w=$(attendre_fenetre main 15) || { echo "  no window main"; return 1; }
  verifier "main hidden after start" bash -c "! xwininfo -id $w | grep -q IsViewable"
  for i in 1 2 3; do
    timeout 10 "$PROGRAMME_REEL" --session
    code=$?
    verifier "launch $i hands over with status 0" egal "$code" 0
  done
  verifier "main brought back" attendre_affichage "$w" oui 5
  verifier "the running instance logged each hand-over" \
    egal "$(journal | grep -c 'INFO zolt_widget: seconde_instance_ramene_la_fenetre$')" 3
  verifier "it still runs" kill -0 "$PROG_PID"
  verifier "one program window only" egal "$(nombre_de_fenetres_a_label)" 1
  kill "$PROG_PID" 2>/dev/null
  wait "$PROG_PID" 2>/dev/null
  PROG_PID=""
}
