# The real program's windows as the user hides and brings them back: a close request on the
# mini player hides it, a minimised window counts as hidden for the icon's click, and "Tout
# afficher" shows again only what "Masquer Zolt Client" hid and nothing showed since.
# The fake server on 8888 has no mini view: the two windows share the work.

source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

# Starts the real program on the fake server, its saved mode mini, and waits until the launch
# task shows main; MAIN is its window.
demarrer_mini() {
  demarrer_fake_8888
  demarrer_veilleur || return 1
  nouvel_environnement
  lancer "$ZOLT_WIDGET"
  attendre_item || { echo "  FAIL the indicator did not register"; return 1; }
  MAIN=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; return 1; }
  attendre_affichage "$MAIN" oui 20 || { echo "  FAIL main not shown at launch"; return 1; }
}

finir() {
  arreter_programme TERM 143
  arreter_veilleur
  arreter_fake_8888
}

# "Fenêtre complète" in the status-bar menu; FULL is the window it shows.
fenetre_complete() {
  cliquer_dbus "Fenêtre complète"
  FULL=$(attendre_fenetre full 20) || return 1
  attendre_affichage "$FULL" oui 20
}

minimisee() {  # WID
  etat_wm "$1" | grep -q _NET_WM_STATE_HIDDEN
}
attendre_minimisee() {  # WID oui|non
  local i
  for i in $(seq 100); do
    if minimisee "$1"; then [ "$2" = oui ] && return 0; else [ "$2" = non ] && return 0; fi
    sleep 0.1
  done
  return 1
}

# The middle click on the status-bar icon.
clic_milieu() {
  gdbus call --session --dest "$SNI_NOM" --object-path "$SNI_CHEMIN" \
    --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null
}

en_marche() { kill -0 "$PROG_PID" 2>/dev/null; }

# fermer_main HOW: a close request on main, by Ctrl+W ("Fermer la fenêtre") or by the window
# manager (Alt+F4); main is hidden, the program goes on, and "Mini-lecteur" shows main again.
fermer_main() {
  local comment=$1
  case $comment in
    ctrl+w) touche "$MAIN" ctrl+w ;;
    alt+F4) demander_fermeture "$MAIN" attendre_affichage "$MAIN" non 3 ;;
  esac
  verifier "$comment on main hides it" attendre_affichage "$MAIN" non 5
  verifier "$comment: the program still runs" en_marche
  en_marche || return 1
  cliquer_dbus "Mini-lecteur"
  verifier "$comment: \"Mini-lecteur\" shows the mini player again" attendre_affichage "$MAIN" oui 10
  verifier "$comment: the same window" egal "$(fenetre_par_label main)" "$MAIN"
}

test_fermer_le_mini_lecteur_le_cache() {
  demarrer_mini || { finir; return 1; }
  # main is the only window: closing it would end the program.
  fermer_main ctrl+w || { finir; return 1; }
  fermer_main alt+F4 || { finir; return 1; }
  verifier "full was never made" egal "$(fenetre_par_label full)" ""

  # Once full was opened: main would be gone for the rest of the run.
  fenetre_complete || { echo "  FAIL full not shown"; finir; return 1; }
  verifier "full mode hides main" attendre_affichage "$MAIN" non 10
  cliquer_dbus "Mini-lecteur"
  attendre_affichage "$MAIN" oui 10 || { echo "  FAIL main not shown again"; finir; return 1; }
  fermer_main ctrl+w || { finir; return 1; }
  fermer_main alt+F4 || { finir; return 1; }
  verifier "full stays hidden" attendre_affichage "$FULL" non 5
  capture fenetres-cachees-main-revenue
  finir
}

# One middle click on the icon brings a minimised window back, unminimised: full minimised
# from the task bar in full mode, main by Ctrl+M ("Placer dans le Dock") in mini mode, which
# leaves it no task-bar entry.
test_une_fenetre_minimisee_revient_d_un_clic() {
  demarrer_mini || { finir; return 1; }
  fenetre_complete || { echo "  FAIL full not shown"; finir; return 1; }
  xdotool windowminimize "$FULL"
  attendre_minimisee "$FULL" oui || { echo "  FAIL full not minimised"; finir; return 1; }
  clic_milieu
  verifier "full: shown again by one middle click" attendre_affichage "$FULL" oui 10
  verifier "full: unminimised" attendre_minimisee "$FULL" non
  verifier "full: main stays hidden" attendre_affichage "$MAIN" non 5
  capture fenetres-cachees-full-revenue

  cliquer_dbus "Mini-lecteur"
  attendre_affichage "$MAIN" oui 10 || { echo "  FAIL main not shown"; finir; return 1; }
  touche "$MAIN" ctrl+m
  attendre_minimisee "$MAIN" oui || { echo "  FAIL main not minimised"; finir; return 1; }
  clic_milieu
  verifier "main: shown again by one middle click" attendre_affichage "$MAIN" oui 10
  verifier "main: unminimised" attendre_minimisee "$MAIN" non
  verifier "main: full stays hidden" attendre_affichage "$FULL" non 5

  # Visible again, the next click hides it, as it hides any visible window.
  clic_milieu
  verifier "the next click hides main" attendre_affichage "$MAIN" non 10
  finir
}

# "Tout afficher" in the menu "Zolt Client" of full's menu bar: a click on the menu's title,
# then the keys to its item, once the menu shows (the disabled items are passed over).
tout_afficher() {
  local x y
  read -r _ _ x y <<<"$(geometrie "$FULL")"
  xdotool windowactivate --sync "$FULL" >/dev/null 2>&1
  ouvrir_menu $((x + 40)) $((y + 12)) || return 1
  capture fenetres-cachees-menu-zolt-client
  # "À propos de Zolt Client", "Choisir un serveur…", "Masquer Zolt Client", "Tout afficher".
  xdotool key Down Down Down Down Return
}

# main, hidden by "Masquer Zolt Client", then shown again by "Mini-lecteur" or hidden by the full
# mode while it was hidden, is no longer among what "Tout afficher" shows: in full mode it stays
# hidden behind full.
test_tout_afficher_oublie_une_fenetre_revenue() {
  local chemin
  for chemin in montree_de_nouveau cachee_par_le_mode_complet; do
    echo "  -- $chemin"
    demarrer_mini || { finir; return 1; }
    touche "$MAIN" ctrl+h
    verifier "Masquer Zolt Client hides main" attendre_affichage "$MAIN" non 5
    if [ "$chemin" = montree_de_nouveau ]; then
      cliquer_dbus "Mini-lecteur"
      verifier "Mini-lecteur shows it again" attendre_affichage "$MAIN" oui 10
    fi
    fenetre_complete || { echo "  FAIL full not shown"; finir; return 1; }
    verifier "full mode hides main" attendre_affichage "$MAIN" non 10

    tout_afficher || { finir; return 1; }
    # Ctrl+M comes after the menu's item: once full is minimised, whatever "Tout afficher" showed
    # is on screen.
    touche "$FULL" ctrl+m
    attendre_minimisee "$FULL" oui || { echo "  FAIL full not minimised"; finir; return 1; }
    verifier "main stays hidden" attendre_affichage "$MAIN" non 1
    finir
  done
}
