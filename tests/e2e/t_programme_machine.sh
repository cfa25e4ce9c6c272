# The real program and what it keeps on the machine: a settings file it cannot read or that
# nests too deep, the log shared with a second launch, a quit while a system program hangs,
# the image folders of the status-bar icon, and a single-instance socket of another user.

source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

# attendre_fin SECONDS: waits for the widget's end; FIN is then its status, or "running".
attendre_fin() {
  local i code=0
  for ((i = 0; i < $1 * 10; i++)); do
    kill -0 "$PROG_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$PROG_PID" 2>/dev/null; then
    FIN=running
    return
  fi
  wait "$PROG_PID" 2>/dev/null || code=$?
  PROG_PID=""
  FIN=$code
}

dossiers_icone() {
  find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'zolt-icone-*' -printf '%f\n' 2>/dev/null | sort
}

# Ticks "Démarrer le serveur Zolt s'il ne tourne pas", which writes the settings at once.
ecrire_un_reglage() {
  attendre_item || { echo "    the indicator did not register" >&2; return 1; }
  cliquer_dbus "Démarrer le serveur Zolt s'il ne tourne pas"
}

# A fresh watcher and environment for one settings case; sets the caller's config to its
# settings file, whose folder is made.
cas_de_reglages() {
  arreter_veilleur
  demarrer_veilleur || { echo "    no watcher" >&2; return 1; }
  nouvel_environnement
  config=$XDG_DATA_HOME/zolt-widget/config.json
  mkdir -p "$(dirname "$config")"
}

test_reglages_illisibles_ou_trop_profonds() {
  local config garde='{"server_url":"http://salon:8888","zzz":1}'
  # Mode 0000, read by a root without the capabilities that override file modes (as any user
  # reads it): the keys it holds are kept, and so is its mode.
  cas_de_reglages || { echo "  FAIL no watcher"; return 1; }
  printf '%s' "$garde" >"$config"
  chmod 000 "$config"
  lancer setpriv --bounding-set -dac_override,-dac_read_search "$ZOLT_WIDGET" --session
  verifier "starts with an unreadable settings file" attendre_fenetre main 20
  ecrire_un_reglage
  # The reason is the C library's, in the session's language.
  verifier "the write is refused, naming the file" attendre_journal \
    " WARN zolt_widget::reglages: reglages_non_ecrits error=$config : $(erreur_systeme EACCES)$" 10
  verifier "the keys are kept" egal "$(cat "$config")" "$garde"
  verifier "and the mode" egal "$(stat -c %a "$config")" 0
  arreter_programme KILL

  # A FIFO: start-up reads it as unreadable without waiting, and no write replaces it.
  cas_de_reglages || { echo "  FAIL no watcher"; return 1; }
  mkfifo "$config"
  lancer "$ZOLT_WIDGET" --session
  verifier "starts with a FIFO as settings" attendre_fenetre main 20
  ecrire_un_reglage
  verifier "the write is refused, naming the file" attendre_journal \
    " WARN zolt_widget::reglages: reglages_non_ecrits error=$config : " 10
  verifier "the FIFO is left as it is" test -p "$config"
  arreter_programme KILL

  # Nested 60,000 deep: not JSON; the program starts and the first write replaces it.
  cas_de_reglages || { echo "  FAIL no watcher"; return 1; }
  { head -c 60000 /dev/zero | tr '\0' '['; head -c 60000 /dev/zero | tr '\0' ']'; } >"$config"
  lancer "$ZOLT_WIDGET" --session
  verifier "starts with a deeply nested file" attendre_fenetre main 20
  ecrire_un_reglage
  local i
  for i in $(seq 100); do grep -q 'demarrer' "$config" 2>/dev/null && break; sleep 0.1; done
  verifier "the first write replaces it" egal "$(head -c 100 "$config")" '{"demarrer_serveur_local":true}'
  sleep 1
  verifier "and the program still runs" kill -0 "$PROG_PID"
  arreter_programme KILL
  arreter_veilleur
}

test_journal_d_une_seconde_instance() {
  nouvel_environnement
  local log=$XDG_DATA_HOME/zolt-widget/zolt-widget.log
  mkdir -p "$(dirname "$log")"
  # Just under the bound; an address that would forge a line if written raw.
  yes "$(printf '%099d' 0)" | head -c 999000 >"$log"
  reglages_du_widget \
    '{"server_url":"http://localhost:8888\n2026-01-01T00:00:00.000000Z ERROR zolt_widget: forge"}'
  lancer "$ZOLT_WIDGET" --session
  verifier "the first instance starts" attendre_journal ' INFO zolt_widget: server_url_resolved ' 20
  verifier "a line feed in a field is escaped" grep -qF \
    'server_url_resolved server_url=http://localhost:8888\n2026-01-01T00:00:00.000000Z ERROR zolt_widget: forge' \
    "$log"
  verifier "no forged line" test "$(grep -c '^2026-01-01T00:00:00.000000Z ERROR' "$log")" = 0
  attendre_fenetre main 20 >/dev/null

  # The running instance's log passes the bound of a run, as a flood would take it; a second
  # launch must only append to it.
  yes "$(printf '%099d' 1)" | head -c 9100000 >>"$log"
  local inode
  inode=$(stat -c %i "$log")
  timeout 20 "$ZOLT_WIDGET" --session >/dev/null 2>&1
  verifier "the second launch hands over" egal "$?" 0
  # The running instance logs the hand-over, then brings the widget back in the saved mode. The
  # file is past the bound, so its next write starts it anew, which may take the first of these
  # lines with it: either one in the same file shows that it still writes there.
  verifier "the running instance's lines reach the same file" attendre_journal \
    ' INFO zolt_widget: (seconde_instance_ramene_la_fenetre|mini_layout_probe_failed_keeping_two_windows )' 20
  verifier "which was never replaced" egal "$(stat -c %i "$log")" "$inode"
  arreter_programme KILL
}

# A stand-in lsof that never ends (a network file system that hangs), then "Quitter".
# Two instances side by side, where the single-instance service is not available: both hold the
# log, so neither starts it anew at the bound of a run, yet a flood must not fill the disk. Past
# twice that bound it starts anew at the next line, whichever instance writes it.
test_journal_de_deux_instances() {
  nouvel_environnement
  local log=$XDG_DATA_HOME/zolt-widget/zolt-widget.log
  lancer "$ZOLT_WIDGET" --session
  local premiere=$PROG_PID
  verifier "the first instance starts" attendre_journal ' INFO zolt_widget: server_url_resolved ' 20
  # A socket folder open to others: the next launch runs on its own.
  chmod 755 "$XDG_RUNTIME_DIR"
  lancer "$ZOLT_WIDGET" --session
  verifier "a second instance runs on its own" attendre_journal \
    ' WARN zolt_widget: instance_unique_indisponible ' 20
  chmod 700 "$XDG_RUNTIME_DIR"
  attendre_fenetre main 20 >/dev/null
  # A flood takes the log past twice the bound of a run (in one step, so that no line of either
  # instance can start it anew half way).
  truncate -s +20100000 "$log"
  timeout 20 "$ZOLT_WIDGET" --session >/dev/null 2>&1
  verifier "a third launch hands over to the first" egal "$?" 0
  verifier "which logs it" attendre_journal ' INFO zolt_widget: seconde_instance_ramene_la_fenetre$' 20
  local taille
  taille=$(stat -c %s "$log")
  echo "    log size with two instances after the flood: $taille bytes"
  verifier "the log started anew" test "$taille" -lt 1000000
  arreter_programme KILL
  kill -9 "$premiere" 2>/dev/null
  wait "$premiere" 2>/dev/null || true
}

test_quitter_n_attend_pas_un_programme_bloque() {
  demarrer_fake_8888
  demarrer_veilleur || { echo "  FAIL no watcher"; arreter_fake_8888; return 1; }
  nouvel_environnement
  local bouchon=$ENV_DIR/lsof
  # %q: the folder's name as one word of bash, whatever it holds.
  printf '#!/bin/bash\necho "$*" >>%q\necho $$ >>%q\nexec sleep 120\n' \
    "$ENV_DIR/lsof.appels" "$ENV_DIR/lsof.pids" >"$bouchon"
  chmod 755 "$bouchon"
  # In a mount namespace of its own, the stand-in is the system's lsof for the widget alone.
  lancer unshare --mount sh -c 'mount --bind "$1" /usr/bin/lsof && exec "$2" --session' \
    sh "$bouchon" "$ZOLT_WIDGET"
  attendre_item || { echo "  FAIL the indicator did not register"; arreter_veilleur; arreter_fake_8888; return 1; }
  local i
  for i in $(seq 150); do [ -s "$ENV_DIR/lsof.appels" ] && break; sleep 0.1; done
  verifier "the stand-in lsof runs" test -s "$ENV_DIR/lsof.appels"
  verifier "with the option that avoids blocking calls" grep -q -- '^-b ' "$ENV_DIR/lsof.appels"

  # The stand-in sleeps 120 s: 10 s tell a quit that waits for it from one that does not, even
  # on a loaded machine.
  cliquer_dbus "Quitter"
  attendre_fin 10
  verifier "Quitter ends the program with status 0, without waiting for lsof" egal "$FIN" 0
  verifier "its icon folder is gone" egal "$(dossiers_icone)" ""
  arreter_programme KILL
  # shellcheck disable=SC2046
  kill $(cat "$ENV_DIR/lsof.pids" 2>/dev/null) 2>/dev/null
  arreter_veilleur
  arreter_fake_8888
}

test_dossiers_de_l_icone() {
  demarrer_veilleur || { echo "  FAIL no watcher"; return 1; }
  nouvel_environnement
  lancer "$ZOLT_WIDGET" --session
  attendre_item || { echo "  FAIL the indicator did not register"; arreter_veilleur; return 1; }
  verifier "one image folder while running" egal "$(dossiers_icone | wc -l)" 1
  cliquer_dbus "Quitter"
  attendre_fin 5
  verifier "Quitter ends the program" egal "$FIN" 0
  verifier "no folder left after Quitter" egal "$(dossiers_icone)" ""

  # A run killed outright leaves its folder; the next start removes it.
  arreter_veilleur
  demarrer_veilleur
  lancer "$ZOLT_WIDGET" --session
  attendre_item || { echo "  FAIL the indicator did not register"; arreter_veilleur; return 1; }
  local tue
  tue=$(dossiers_icone)
  arreter_programme KILL
  verifier "kill -9 leaves the folder" egal "$(dossiers_icone)" "$tue"
  arreter_veilleur
  demarrer_veilleur
  lancer "$ZOLT_WIDGET" --session
  attendre_item || { echo "  FAIL the indicator did not register"; arreter_veilleur; return 1; }
  local apres
  apres=$(dossiers_icone)
  verifier "the next start removes it" egal "$(grep -c -x -F "$tue" <<<"$apres")" 0
  verifier "and keeps its own" egal "$(wc -l <<<"$apres")" 1
  arreter_programme KILL
  arreter_veilleur
}

# A process of another user listens where the widget's socket goes: the launch is not handed
# to it; the widget starts on its own and says why.
test_socket_d_un_autre_utilisateur() {
  if ! autre_utilisateur; then
    sauter "${ZOLT_SANS_AUTRE_UTILISATEUR:-uid $AUTRE_UID is not mapped here}"
    return 0
  fi
  nouvel_environnement
  local chemin=$XDG_RUNTIME_DIR/fr.velkarindo.zolt-widget.sock recu=$ENV_DIR/recu
  # The report goes through a descriptor opened by root: the listener no longer may write files.
  exec {rapport}>"$recu"
  python3 - "$chemin" "$recu" "$AUTRE_UID" "$rapport" <<'PY' >"$ENV_DIR/ecouteur.out" &
import os, select, socket, sys
chemin, recu, autre = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(chemin)
os.setresgid(autre, autre, autre)
os.setresuid(autre, autre, autre)
s.listen(4)
print("ecoute", flush=True)
data = b""
if select.select([s], [], [], 15)[0]:
    c, _ = s.accept()
    while select.select([c], [], [], 1)[0]:
        b = c.recv(4096)
        if not b:
            break
        data += b
os.write(int(sys.argv[4]), str(len(data)).encode())
PY
  local ecouteur=$! i
  # Listening, not only bound: a bound socket that refuses connections is a stale one.
  for i in $(seq 200); do grep -q '^ecoute$' "$ENV_DIR/ecouteur.out" 2>/dev/null && break; sleep 0.1; done
  lancer "$ZOLT_WIDGET" --session --secret
  verifier "the widget starts on its own" attendre_fenetre main 20
  verifier "with a WARN naming the socket" attendre_journal \
    " WARN zolt_widget: instance_unique_indisponible error=socket $chemin refus" 5
  verifier "and keeps running" kill -0 "$PROG_PID"
  arreter_programme KILL
  for i in $(seq 50); do kill -0 "$ecouteur" 2>/dev/null || break; sleep 0.1; done
  kill "$ecouteur" 2>/dev/null
  wait "$ecouteur" 2>/dev/null
  exec {rapport}>&-
  verifier "the other user's process received nothing" egal "$(cat "$recu")" 0
}
