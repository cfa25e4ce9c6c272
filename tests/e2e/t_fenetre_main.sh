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

# glisser DX DY: press at (DX, DY) inside main, move by 100 x 120, release;
# prints the position before and after (after the move shows, 3 s at most).
glisser() {
  local w=$1 x y i apres
  read -r _ _ x y <<<"$(geometrie "$w")"
  xdotool mousemove $((x + $2)) $((y + $3)) mousedown 1 sleep 0.3 \
    mousemove $((x + $2 - 50)) $((y + $3 + 60)) sleep 0.2 \
    mousemove $((x + $2 - 100)) $((y + $3 + 120)) sleep 0.3 mouseup 1
  for i in $(seq 30); do
    sleep 0.1
    apres=$(geometrie "$w" | cut -d' ' -f3,4)
    [ "$apres" != "$x $y" ] && break
  done
  echo "$x $y -> $apres"
}
a_bouge() { [ "${1% -> *}" != "${1#* -> }" ]; }
pas_bouge() { ! a_bouge "$1"; }

test_glisser_l_entete_deplace_main() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^rapport main' 15 >/dev/null || return 1
  seconde_instance montrer >/dev/null
  local w d
  w=$(attendre_fenetre main 10) || return 1
  attendre_affichage "$w" oui 5 || return 1
  sleep 0.3
  d=$(glisser "$w" 200 20)
  verifier "dragging the header moves the window ($d)" a_bouge "$d"
  d=$(glisser "$w" 40 20)
  verifier "so does dragging its text ($d)" a_bouge "$d"
  d=$(glisser "$w" 300 20)
  verifier "a button in the header does not ($d)" pas_bouge "$d"
  d=$(glisser "$w" 160 300)
  verifier "the rest of the page does not ($d)" pas_bouge "$d"
}
