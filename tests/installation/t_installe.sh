# The installed program's windows: their class and icon, as a desktop matches them to the
# desktop entry. Run by tests/installation/run.sh with ZOLT_WIDGET the installed executable and
# ZOLT_E2E_DONNEES_INSTALLEES its share folder (in XDG_DATA_DIRS).

id=fr.velkarindo.zolt-widget

# icones_de WID: the sizes of the window's icons ("32x32 128x128 ..."), as one line.
icones_de() {
  xprop -id "$1" _NET_WM_ICON 2>/dev/null | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' |
    sort -un | tr '\n' ' '
}

lancer_installe() {  # lancer_installe XDG_DATA_DIRS: starts the installed program, no window shown
  XDG_DATA_DIRS=$1 demarrer_widget --session
}

test_classe_et_icone_installee() {
  lancer_installe "$ZOLT_E2E_DONNEES_INSTALLEES:/usr/share"
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_programme TERM; return 1; }
  verifier "the windows' class is the identifier" egal "$(xprop -id "$w" WM_CLASS)" \
    "WM_CLASS(STRING) = \"zolt-widget\", \"$id\""
  verifier "the installed theme icon, in sizes beyond the built-in one" \
    contient "$(icones_de "$w")" "128x128"
  arreter_programme TERM
}

test_icone_integree_sans_theme() {
  # With the system folders only, where no theme holds the icon: the built-in 32 x 32 one.
  lancer_installe /usr/share
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_programme TERM; return 1; }
  verifier "the built-in icon only" egal "$(icones_de "$w")" "32x32 "
  arreter_programme TERM
}

test_extension_installee() {
  # The web extension that main's web process loads is the installed one, beside the program.
  lancer_installe /usr/share
  attendre_fenetre main 20 >/dev/null || { echo "  FAIL no window main"; arreter_programme TERM; return 1; }
  local p="" i
  for ((i = 0; i < 200; i++)); do
    p=$(processus_web | head -n1)
    [ -n "$p" ] && [ "$(extension "$p")" = yes ] && break
    sleep 0.1
  done
  verifier "main's web process has loaded the installed extension" grep -q \
    "${ZOLT_WIDGET%/bin/zolt-widget}/.*/extensions-web/libzolt-extension-pages.so$" "/proc/$p/maps"
  verifier "which puts its allocator's scavenger back on its usual pace" egal "$(scavenger "$p")" "100 300"
  arreter_programme TERM
}
