# The real program's windows as the user hides and brings them back: a close request on the
# mini player hides it.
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

# touche WID KEYS: the keys to that window, once it has the focus.
touche() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  xdotool key --clearmodifiers "$2"
}

# "Fenêtre complète" in the status-bar menu; FULL is the window it shows.
fenetre_complete() {
  cliquer_dbus "Fenêtre complète"
  FULL=$(attendre_fenetre full 20) || return 1
  attendre_affichage "$FULL" oui 20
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
