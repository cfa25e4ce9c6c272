# The real program: start-up, the log's first lines, a second launch, the ways start-up ends
# early, and the search for a server when its own does not answer.

test_premier_demarrage() {
  # Opened by the login item: no window shows.
  demarrer_widget --session
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_programme TERM 143; return 1; }
  local l1 l2
  l1=$(journal | sed -n 1p)
  l2=$(journal | sed -n 2p)
  verifier "first line: zolt_client_starting" egal \
    "$(sed -E "s/^$horodatage//" <<<"$l1")" \
    "  INFO zolt_widget: zolt_client_starting version=\"0.1.7\" journal=$XDG_DATA_HOME/zolt-widget/zolt-widget.log"
  verifier "first line starts with a UTC timestamp" grep -Eq "^$horodatage  INFO" <<<"$l1"
  verifier "second line: server_url_resolved" egal \
    "$(sed -E "s/^$horodatage//" <<<"$l2")" \
    "  INFO zolt_widget: server_url_resolved server_url=http://localhost:8888"
  verifier "a launch by the login item says so" attendre_journal \
    ' INFO zolt_widget: ouvert_par_la_session_sans_fenetre$' 5
  sleep 2
  verifier "main is created hidden and stays so" attendre_affichage "$w" non 1
  verifier "cache version written" egal "$(cat "$XDG_DATA_HOME/zolt-widget/webview-cache-version")" 0.1.7

  # Each later launch hands over, logs its own two lines and brings main back;
  # the running instance survives them all.
  local code i
  for i in 1 2 3; do
    timeout 20 "$ZOLT_WIDGET" --session >/dev/null 2>&1
    code=$?
    verifier "launch $i ends with status 0" egal "$code" 0
  done
  for i in $(seq 50); do
    [ "$(journal | grep -c ' INFO zolt_widget: seconde_instance_ramene_la_fenetre$')" -ge 3 ] && break
    sleep 0.1
  done
  verifier "running instance logs each hand-over" egal \
    "$(journal | grep -c ' INFO zolt_widget: seconde_instance_ramene_la_fenetre$')" 3
  verifier "four starts in the log" egal "$(journal | grep -c zolt_client_starting)" 4
  verifier "four addresses in the log" egal "$(journal | grep -c server_url_resolved)" 4
  verifier "main shown again" attendre_affichage "$w" oui 5
  verifier "it still runs" kill -0 "$PROG_PID"
  verifier "one program window only" egal "$(nombre_de_fenetres_a_label)" 1
  capture demarrage-main
  arreter_programme TERM 143
}

# A log of exactly 1,000,000 bytes is kept and appended to: the run's own lines stay, whatever
# batches it writes them in, and a second launch that hands over only adds its own.
test_journal_d_un_million_d_octets() {
  nouvel_environnement
  local log=$XDG_DATA_HOME/zolt-widget/zolt-widget.log
  mkdir -p "$(dirname "$log")"
  yes "$(printf '%099d' 0)" | head -c 1000000 >"$log"
  local avant
  avant=$(sha256sum <"$log")
  lancer "$ZOLT_WIDGET" --session
  attendre_fenetre main 20 >/dev/null || { echo "  FAIL no window main"; arreter_programme TERM 143; return 1; }
  verifier "a launch by the login item says so" attendre_journal \
    ' INFO zolt_widget: ouvert_par_la_session_sans_fenetre$' 5
  sleep 3
  timeout 20 "$ZOLT_WIDGET" --session >/dev/null 2>&1
  verifier "the second launch hands over" egal "$?" 0
  verifier "the running instance logs the hand-over" attendre_journal \
    ' INFO zolt_widget: seconde_instance_ramene_la_fenetre$' 10
  sleep 2
  verifier "the 1,000,000 bytes are kept" egal "$(head -c 1000000 "$log" | sha256sum)" "$avant"
  local suite
  suite=$(tail -c +1000001 "$log")
  verifier "then the run's first line" grep -Eq \
    "^$horodatage  INFO zolt_widget: zolt_client_starting version=\"0.1.7\" journal=$log\$" \
    <<<"$(sed -n 1p <<<"$suite")"
  verifier "and its second" grep -Eq "^$horodatage  INFO zolt_widget: server_url_resolved " \
    <<<"$(sed -n 2p <<<"$suite")"
  verifier "two starts in the log" egal "$(grep -c ' zolt_client_starting ' <<<"$suite")" 2
  verifier "two addresses in the log" egal "$(grep -c ' server_url_resolved ' <<<"$suite")" 2
  verifier "every line whole" egal "$(grep -Evc "^$horodatage ( INFO| WARN|ERROR) " <<<"$suite")" 0
  arreter_programme TERM 143
}

# requetes_de_la_page URL PATH: what the page of main asked the fake server at URL for.
requetes_de_la_page() {
  requetes_de "$1" "$2" 'String(r.headers.origin).startsWith("zolt:")'
}

# The page loaded on the address it had (nothing answers there) and the launch task adopts the
# one server on the network 3 to 5 s later: at a first launch, and for the stored key at a new
# address. The page follows it at once, counted in its own traffic: its origin is the program's,
# the shell's requests have none, and only the page opens a socket. (Here, after the test that
# expects nothing on the network: a withdrawn publication can linger in avahi's cache.)
test_la_page_suit_le_serveur_adopte_au_lancement() {
  local port=${FAKE_URL##*:} cas
  publier_serveur "Salon de Marc" "$port" "version=2.1" || return 1
  for cas in premier_lancement nouvelle_adresse; do
    echo "  -- $cas"
    curl -s -X DELETE "$FAKE_URL/__fake/requests" >/dev/null
    nouvel_environnement
    if [ "$cas" = nouvelle_adresse ]; then
      reglages_du_widget '{"server_cle":"Salon\\032de\\032Marc._zolt-server._tcp.local.","server_url":"http://127.0.0.1:9"}'
    fi
    lancer "$ZOLT_WIDGET"
    verifier "the server found is adopted" attendre_journal \
      "^$horodatage  INFO zolt_widget: serveur_adopte_au_lancement nom=Salon de Marc url=http://127.0.0.1:$port\$" 20
    verifier "the page's socket opens at it" \
      attendre_plus "requetes_de_la_page $FAKE_URL /ws" 0 6
    verifier "the page asks it for the zone's data" \
      attendre_plus "requetes_de_la_page $FAKE_URL /api/v1/widget/data" 0 6
    capture "programme-page-apres-adoption-$cas"
    arreter_programme TERM 143
  done
}

test_lancement_montre_le_widget() {
  nouvel_environnement
  reglages_du_widget "{\"server_url\":\"$FAKE_URL\"}"
  lancer "$ZOLT_WIDGET"
  local w
  w=$(attendre_fenetre main 20) || { echo "  FAIL no window main"; arreter_programme TERM 143; return 1; }
  verifier "the answering server's mini mode shows main" attendre_affichage "$w" oui 10
  verifier "the server's mini view was looked for" attendre_journal \
    "mini_layout_probe_absent_keeping_two_windows" 5
  arreter_programme TERM 143
}

test_adresse_et_cache() {
  nouvel_environnement
  reglages_du_widget "{\"server_url\":\"$FAKE_URL/\"}"
  mkdir -p "$XDG_CACHE_HOME/fr.velkarindo.zolt-widget/WebKit"
  printf '0.1.6' >"$XDG_DATA_HOME/zolt-widget/webview-cache-version"
  lancer "$ZOLT_WIDGET"
  verifier "stored address used as stored" attendre_journal "server_url_resolved server_url=$FAKE_URL/\$" 20
  verifier "old cache purged" attendre_journal \
    "webview_cache_purged cache=$XDG_CACHE_HOME/fr.velkarindo.zolt-widget\$" 5
  verifier "version rewritten" egal "$(cat "$XDG_DATA_HOME/zolt-widget/webview-cache-version")" 0.1.7
  arreter_programme TERM 143
}

# A named pipe or a link to a device where the web views' cache version file goes: start-up reads
# it without waiting and takes it for no version, purges the cache, writes the file, and the mini
# player shows. (Read as a file, the pipe would hold start-up for good, the device fill memory.)
test_fichier_de_version_qui_n_en_est_pas_un() {
  local cas f w
  demarrer_fake_8888
  for cas in tube lien_vers_un_peripherique; do
    echo "  -- $cas"
    nouvel_environnement
    mkdir -p "$XDG_DATA_HOME/zolt-widget" "$XDG_CACHE_HOME/fr.velkarindo.zolt-widget"
    f=$XDG_DATA_HOME/zolt-widget/webview-cache-version
    if [ "$cas" = tube ]; then mkfifo "$f"; else ln -s /dev/zero "$f"; fi
    lancer "$ZOLT_WIDGET"
    w=$(attendre_fenetre main 20) || echo "  FAIL no window main"
    verifier "the mini player shows" attendre_affichage "$w" oui 20
    verifier "the cache is purged" attendre_journal \
      "webview_cache_purged cache=$XDG_CACHE_HOME/fr.velkarindo.zolt-widget\$" 5
    verifier "a version file replaces it" test -f "$f" -a ! -L "$f"
    [ -f "$f" ] && [ ! -L "$f" ] && verifier "holding the version" egal "$(cat "$f")" 0.1.7
    arreter_programme TERM 143
  done
  arreter_fake_8888
}

test_sans_affichage() {
  nouvel_environnement
  local code
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$ZOLT_WIDGET" >/dev/null 2>&1
  code=$?
  verifier "status 1 without a display" egal "$code" 1
  verifier "ERROR widget_run_failed logged" attendre_journal \
    "^$horodatage ERROR zolt_widget: widget_run_failed : impossible de démarrer l'interface\. Sous Windows, vérifier que « Microsoft Edge WebView2 Runtime » est installé\. error=.+" 2
}

test_journal_impossible() {
  nouvel_environnement
  mkdir -p "$XDG_DATA_HOME/zolt-widget/zolt-widget.log"
  local code erreurs
  erreurs=$(timeout 20 "$ZOLT_WIDGET" 2>&1 >/dev/null)
  code=$?
  verifier "status 101 when the log cannot be opened" egal "$code" 101
  verifier "message on standard error" contient "$erreurs" "journal"
}

# secondes_entre PATTERN PATTERN: seconds from the first log line matching one to the first
# matching the other.
secondes_entre() {
  local a b
  a=$(journal | grep -E -m1 -- "$1" | cut -d' ' -f1)
  b=$(journal | grep -E -m1 -- "$2" | cut -d' ' -f1)
  awk -v a="$(date -u -d "$a" +%s.%N)" -v b="$(date -u -d "$b" +%s.%N)" 'BEGIN { print b - a }'
}
au_moins() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b) }' || { echo "    [$1] < [$2]" >&2; return 1; }; }

# A start-up whose server does not answer looks for one on the network: on a machine without
# avahi the browse fails at once; on a desktop it lasts its three seconds, and the one server it
# finds is adopted. Main shows, with the chooser or the server found.
test_decouverte_au_demarrage() {
  local port=${FAKE_URL##*:} w
  echo "  -- without avahi"
  sans_avahi
  demarrer_widget
  verifier "the browse fails, logged" attendre_journal \
    "^$horodatage  WARN zolt_widget: decouverte_impossible error=démon mDNS : Daemon not running\$" 20
  verifier "then the chooser, with nothing found" attendre_journal \
    "^$horodatage  INFO zolt_widget: liste_des_serveurs_proposee trouves=0 ancienne=http://localhost:8888\$" 5
  w=$(attendre_fenetre main 20)
  verifier "main shows" attendre_affichage "$w" oui 10
  arreter_programme TERM 143

  echo "  -- avahi, nothing published"
  avec_avahi
  demarrer_widget
  verifier "the chooser, with nothing found" attendre_journal \
    "^$horodatage  INFO zolt_widget: liste_des_serveurs_proposee trouves=0 ancienne=http://localhost:8888\$" 20
  verifier "the browse did not fail" egal "$(journal | grep -c decouverte_impossible)" 0
  verifier "it lasted its three seconds" au_moins \
    "$(secondes_entre server_url_resolved liste_des_serveurs_proposee)" 3
  w=$(attendre_fenetre main 20)
  verifier "main shows" attendre_affichage "$w" oui 10
  arreter_programme TERM 143

  echo "  -- avahi, one server published"
  publier_serveur "Salon de Marc" "$port" "version=2.1" || return 1
  demarrer_widget
  verifier "the server found is adopted" attendre_journal \
    "^$horodatage  INFO zolt_widget: serveur_adopte_au_lancement nom=Salon de Marc url=http://127.0.0.1:$port\$" 20
  verifier "and kept as the server" egal \
    "$(champ server_url <"$XDG_DATA_HOME/zolt-widget/config.json") $(champ server_cle <"$XDG_DATA_HOME/zolt-widget/config.json")" \
    "\"http://127.0.0.1:$port\" \"Salon\\\\032de\\\\032Marc._zolt-server._tcp.local.\""
  w=$(attendre_fenetre main 20)
  verifier "main shows" attendre_affichage "$w" oui 10
  arreter_programme TERM 143
}
