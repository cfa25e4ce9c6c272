# The window main: hidden after start, then shown undecorated, 320 x 520,
# above the others and out of the task bar.

test_main_cachee_puis_affichee() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  local w
  w=$(attendre_fenetre main 10) || { echo "  no window main"; return 1; }
  verifier "main exists but is hidden after start" bash -c "! xwininfo -id $w | grep -q IsViewable"

  seconde_instance montrer >/dev/null
  verifier "main shows on request" attendre_affichage "$w" oui 5
  verifier "inner size 320 x 520" egal "$(geometrie "$w" | cut -d' ' -f1,2)" "320 520"
  verifier "no decorations" sans_decorations "$w"
  verifier "always on top" contient "$(etat_wm "$w")" _NET_WM_STATE_ABOVE
  verifier "out of the task bar" contient "$(etat_wm "$w")" _NET_WM_STATE_SKIP_TASKBAR
  verifier "title" egal "$(xdotool getwindowname "$w")" "Zolt Client"
  attendre_ligne '^rapport main' 10 >/dev/null
  verifier "web views' cache under the application's identifier" \
    test -d "$XDG_CACHE_HOME/fr.velkarindo.zolt-widget"
  capture main
}

test_glisser_l_entete_deplace_main() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^rapport main' 15 >/dev/null || return 1
  seconde_instance montrer >/dev/null
  local w avant apres
  w=$(attendre_fenetre main 10) || return 1
  attendre_affichage "$w" oui 5 || return 1
  sleep 0.3
  avant=$(geometrie "$w")
  local x y
  read -r _ _ x y <<<"$avant"
  # Press on the header (drag region), move, release.
  xdotool mousemove $((x + 200)) $((y + 20)) mousedown 1 sleep 0.3 \
    mousemove $((x + 150)) $((y + 80)) sleep 0.2 mousemove $((x + 100)) $((y + 140)) sleep 0.3 mouseup 1
  sleep 0.5
  apres=$(geometrie "$w")
  verifier "dragging the header moves the window ($avant -> $apres)" \
    bash -c "[ '$(cut -d' ' -f3,4 <<<"$avant")' != '$(cut -d' ' -f3,4 <<<"$apres")' ]"
}
