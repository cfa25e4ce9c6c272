# Without a display the application cannot be built: status 1, no window; a
# second launch still hands over to a running instance, display or not.

test_sans_affichage() {
  nouvel_environnement
  local sortie code
  sortie=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$ZOLT_E2E_PROGRAMME" 2>&1)
  code=$?
  verifier "status 1" egal "$code" 1
  verifier "the shell's error text" contient "$sortie" "impossible d'initialiser GTK"
  verifier "no socket left behind" bash -c '! test -e "$1"' _ "$XDG_RUNTIME_DIR/fr.velkarindo.zolt-widget.sock"
}

test_seconde_instance_sans_affichage() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  local sortie code
  sortie=$(env -u DISPLAY timeout 10 "$ZOLT_E2E_PROGRAMME" montrer 2>&1)
  code=$?
  verifier "hands over with status 0" egal "$code:$sortie" "0:transmis"
  verifier "the running instance shows main" attendre_ligne '^ordre montrer$' 5
}
