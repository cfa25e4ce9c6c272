# One instance: a second launch hands over its arguments and working folder
# and ends with status 0 without a window; a socket left by a crash is replaced.

test_seconde_instance() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  local avant apres sortie code
  avant=$(nombre_de_fenetres_a_label)
  sortie=$(cd / && seconde_instance --session bonjour)
  code=$?
  verifier "second launch ends with status 0" egal "$code" 0
  verifier "second launch hands over" egal "$sortie" transmis
  verifier "running instance gets the arguments and folder" \
    attendre_ligne '^seconde_instance --session bonjour dossier=/$' 5
  apres=$(nombre_de_fenetres_a_label)
  verifier "no window of its own" egal "$apres" "$avant"
  verifier "socket mode 0600" egal \
    "$(stat -c %a "$XDG_RUNTIME_DIR/fr.velkarindo.zolt-widget.sock")" 600
}

test_socket_perime_remplace() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  kill -9 "$PROG_PID"
  wait "$PROG_PID" 2>/dev/null
  verifier "the crash leaves the socket behind" test -S "$XDG_RUNTIME_DIR/fr.velkarindo.zolt-widget.sock"
  SORTIE=$ENV_DIR/sortie2.log
  "$ZOLT_E2E_PROGRAMME" --serveur "$FAKE_URL" >"$SORTIE" 2>&1 &
  PROG_PID=$!
  verifier "a new launch starts in its place" attendre_ligne '^pret$' 15
  verifier "and answers later launches" egal "$(seconde_instance montrer)" transmis
}
