# Helpers of the end-to-end tests (sourced). Every wait has a time limit.

PROG_PID=""
SORTIE=""
ECHECS=0

# The session's system buses: by default the one with an avahi-daemon on lo, as on a desktop.
# sans_avahi: for the rest of the test, a system bus with no avahi on it, as on a machine without
# (a browse fails at once). The address is never left unset: the library would then take the
# machine's own bus.
avec_avahi() { export DBUS_SYSTEM_BUS_ADDRESS=$ZOLT_E2E_BUS_AVAHI; }
sans_avahi() { export DBUS_SYSTEM_BUS_ADDRESS=$ZOLT_E2E_BUS_SANS_AVAHI; }

# publier_serveur NAME PORT [TXT...]: publishes a Zolt server (_zolt-server._tcp) through the
# session's avahi until the end of the test; waits until the daemon has established it.
PUBLICATIONS=()
publier_serveur() {
  local sortie
  sortie=$(mktemp "$ZOLT_E2E_TMP/publication.XXXXXX")
  DBUS_SYSTEM_BUS_ADDRESS=$ZOLT_E2E_BUS_AVAHI avahi-publish -s "$1" _zolt-server._tcp "${@:2}" >"$sortie" 2>&1 &
  PUBLICATIONS+=($!)
  for _ in $(seq 100); do
    grep -q '^Established' "$sortie" && return 0
    sleep 0.1
  done
  echo "    $1 not published:" >&2
  sed 's/^/      /' "$sortie" >&2
  return 1
}
retirer_serveurs() {
  local p
  for p in "${PUBLICATIONS[@]}"; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  PUBLICATIONS=()
}

# A fake Zolt server on the program's default address (127.0.0.1:8888 in the test's namespace).
demarrer_fake_8888() {
  FAKE_8888_OUT=$(mktemp "$ZOLT_E2E_TMP/fake8888.XXXXXX")
  node "$ZOLT_RACINE/tests/fake-server/server.js" --port 8888 >"$FAKE_8888_OUT" 2>&1 &
  FAKE_8888=$!
  for _ in $(seq 400); do grep -q '"listening"' "$FAKE_8888_OUT" 2>/dev/null && break; sleep 0.05; done
}

arreter_fake_8888() {
  kill "$FAKE_8888" 2>/dev/null
  wait "$FAKE_8888" 2>/dev/null
}

# Requests the fake server on 8888 received for a path, as "count" or with a filter on the records.
requetes_8888() {
  requetes_de http://127.0.0.1:8888 "$@"
}

# requetes_de URL PATH [FILTER]: requests the fake server at URL received for a path, counted
# through a filter on the records.
requetes_de() {
  curl -s "$1/__fake/requests?path=$2" |
    node -e '
      const f = new Function("r", "return " + (process.argv[1] || "true"));
      console.log(JSON.parse(require("fs").readFileSync(0, "utf8")).filter(f).length);' "${3:-}"
}

# pochettes_de_la_page [NAME]: covers (that one, or any) the pages asked the fake on 8888 for, as
# images; the shell fetches them too, without fetch metadata.
pochettes_de_la_page() {
  requetes_8888 "/api/v1/library/artwork/${1:-*}" 'r.headers["sec-fetch-dest"] === "image"'
}

# The program's web processes, one pid a line.
processus_web() {
  local p
  for p in $(pgrep -P "$PROG_PID"); do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q WebKitWebProcess && echo "$p"
  done
}

# jit PID: "off" when the web process PID runs its scripts without a JIT, else "on".
jit() {
  tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qx 'JSC_useJIT=false' && echo off || echo on
}

# variable_jsc PID SYMBOL TYPE: the value of a variable of JavaScriptCore's library in the
# process PID, read from its memory (TYPE as od's: f8, u8...), or "?".
variable_jsc() {
  local lib debut adresse
  read -r debut lib < <(awk '$3 == "00000000" && $6 ~ /libjavascriptcoregtk/ {
    sub(/-.*/, "", $1); print $1, $6; exit }' "/proc/$1/maps")
  [ -n "$debut" ] && adresse=$(nm -D --defined-only "$lib" | awk -v s="$2" '$3 == s { print $1 }')
  [ -n "${adresse:-}" ] || { echo "?"; return; }
  dd if="/proc/$1/mem" bs=8 count=1 skip=$((16#$debut + 16#$adresse)) iflag=skip_bytes \
    status=none | od -An -t "$3" | tr -d ' '
}

# scavenger PID: the pace of the allocator's scavenger in the web process PID, "PERIOD EPOCH":
# how often it wakes and how long a page stays unused before it is handed back, in ms.
scavenger() {
  local epoque
  epoque=$(variable_jsc "$1" pas_scavenger_max_epoch_delta u8)
  [ "$epoque" = "?" ] || epoque=$((epoque / 1000000))  # ns
  echo "$(variable_jsc "$1" pas_scavenger_period_in_milliseconds f8) $epoque"
}

# extension PID: "yes" when the web process PID has loaded the program's web extension.
extension() {
  grep -q 'libzolt-extension-pages\.so$' "/proc/$1/maps" && echo yes || echo no
}

# A fresh HOME and XDG folders for one run of the program.
nouvel_environnement() {
  local d
  d=$(mktemp -d "$ZOLT_E2E_TMP/env.XXXXXX")
  mkdir -p "$d/home" "$d/run"
  chmod 700 "$d/run"
  export HOME=$d/home XDG_RUNTIME_DIR=$d/run XDG_CONFIG_HOME=$d/home/.config \
    XDG_DATA_HOME=$d/home/.local/share XDG_CACHE_HOME=$d/home/.cache
  ENV_DIR=$d
}

# lancer COMMAND...: runs COMMAND (the program, or what wraps it) in the background in the
# current environment (nouvel_environnement first); its standard output is added to $SORTIE, its
# errors to erreurs.log.
lancer() {
  SORTIE=$ENV_DIR/sortie.log
  "$@" >>"$SORTIE" 2>>"$ENV_DIR/erreurs.log" &
  PROG_PID=$!
}

# Starts the program in the background in a fresh environment.
demarrer_programme() {
  nouvel_environnement
  lancer "$ZOLT_E2E_PROGRAMME" "$@"
}

# The real program, for the tests of the widget itself (t_programme_*).
ZOLT_WIDGET=${ZOLT_WIDGET:-$BUILD_DIR/src/app/zolt-widget}

demarrer_widget() {
  nouvel_environnement
  lancer "$ZOLT_WIDGET" "$@"
}

# reglages_du_widget JSON: the real program's settings file, in the current environment.
reglages_du_widget() {
  mkdir -p "$XDG_DATA_HOME/zolt-widget"
  printf '%s' "$1" >"$XDG_DATA_HOME/zolt-widget/config.json"
}

# Runs a second launch of the program with these arguments (same environment).
seconde_instance() {
  timeout 10 "$ZOLT_E2E_PROGRAMME" "$@"
}

# arreter_programme [quitter|TERM|KILL] [STATUS]: ends the running program. quitter (the
# default) is the test program's order to quit, given by a second launch; TERM or KILL is sent
# as a signal. What still runs 5 s later is killed. With STATUS, checks the program ended with
# it (143 for SIGTERM); anything else is a crash on the way out.
arreter_programme() {
  local comment=${1:-quitter} attendu=${2:-} code=0
  [ -n "$PROG_PID" ] || return 0
  # Quiet, with bash's own notice of a job killed by a signal.
  {
    if [ "$comment" = quitter ]; then
      seconde_instance quitter 0 >/dev/null || true
    else
      kill -s "$comment" "$PROG_PID" || true
    fi
    for _ in $(seq 50); do
      kill -0 "$PROG_PID" || break
      sleep 0.1
    done
    kill -9 "$PROG_PID" || true
    wait "$PROG_PID" || code=$?
  } 2>/dev/null
  PROG_PID=""
  # A GLib critical is a call the library refused: whatever it was to set is not set.
  if grep -q -- 'CRITICAL \*\*' "$ENV_DIR/erreurs.log" 2>/dev/null; then
    verifier "no GLib critical" false
    grep -- 'CRITICAL \*\*' "$ENV_DIR/erreurs.log" | sed 's/^/    /' >&2
  fi
  [ -n "$attendu" ] || return 0
  verifier "ends on SIG$comment without crashing" egal "$code" "$attendu"
  [ "$code" = "$attendu" ] || sed 's/^/    /' "$ENV_DIR/erreurs.log" >&2
}

# attendre_ligne PATTERN [SECONDS]: waits for a line of the program's output
# (grep -E pattern) and prints it.
attendre_ligne() {
  local motif=$1 delai=${2:-10} i
  for ((i = 0; i < delai * 10; i++)); do
    if grep -E -m1 -- "$motif" "$SORTIE" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "  no line matching '$motif' within ${delai}s; output was:" >&2
  sed 's/^/    /' "$SORTIE" >&2
  return 1
}

# attendre_journal PATTERN [SECONDS]: waits for a line of the log (grep -E).
attendre_journal() {
  local motif=$1 delai=${2:-10} i
  for ((i = 0; i < delai * 10; i++)); do
    journal | grep -E -q -- "$motif" && return 0
    sleep 0.1
  done
  echo "    log lacks '$motif':" >&2
  journal | sed 's/^/      /' >&2
  return 1
}

# A log line's timestamp, as a pattern.
horodatage='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z'

# The log file of the real program (empty for the test program).
journal() {
  cat "$XDG_DATA_HOME/zolt-widget/zolt-widget.log" 2>/dev/null || true
}

# erreur_systeme NAME: the C library's text for the error NAME (EACCES...) in the session's
# language, as the program writes it in its log.
erreur_systeme() {
  python3 -c '
import errno, locale, os, sys
try:
    locale.setlocale(locale.LC_ALL, "")
except locale.Error:
    pass
print(os.strerror(getattr(errno, sys.argv[1])))' "$1"
}

# Windows by title or by label (the X window role the shell gives each window).
nombre_de_fenetres_a_label() {
  local w n=0
  for w in $(xdotool search --name '.' 2>/dev/null); do
    xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '= "' && n=$((n + 1))
  done
  echo "$n"
}
fenetre_par_titre() {
  xdotool search --name "^$1\$" 2>/dev/null | head -n1
}
fenetre_par_label() {
  local w
  for w in $(xdotool search --name '.' 2>/dev/null); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q "= \"$1\"\$"; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
attendre_fenetre() {
  local label=$1 delai=${2:-10} i w
  for ((i = 0; i < delai * 10; i++)); do
    w=$(fenetre_par_label "$label") && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# "W H X Y" of a window (inner size, absolute position).
# The menus on screen.
menus_affiches() {
  local w
  for w in $(xdotool search --onlyvisible --class '' 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q 'MENU' && echo "$w"
  done
}

# ouvrir_menu X Y: clicks a title of the menu bar and waits for its menu to show (10 s at most):
# keys sent before it would go to the page.
ouvrir_menu() {
  local i avant
  avant=$(menus_affiches | wc -l)
  xdotool mousemove "$1" "$2" click 1
  for i in $(seq 50); do
    [ "$(menus_affiches | wc -l)" -gt "$avant" ] && return 0
    sleep 0.2
  done
  echo "    no menu showed" >&2
  return 1
}

# touche WID KEYS: the keys to that window, once it has the focus.
touche() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  xdotool key --clearmodifiers "$2"
}

# Given an empty id, xwininfo and xprop wait for the user to click a window: a test whose window
# never came would wait for ever. Here an empty id is an error.
xwininfo() {
  if [ "${1:-}" = -id ] && [ -z "${2:-}" ]; then return 1; fi
  command xwininfo "$@"
}
xprop() {
  if [ "${1:-}" = -id ] && [ -z "${2:-}" ]; then return 1; fi
  command xprop "$@"
}
geometrie() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print w, h, x, y}'
}
est_affichee() {
  xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}
attendre_affichage() {  # attendre_affichage WID oui|non [SECONDS]
  local w=$1 voulu=$2 delai=${3:-5} i
  for ((i = 0; i < delai * 10; i++)); do
    if est_affichee "$w"; then [ "$voulu" = oui ] && return 0; else [ "$voulu" = non ] && return 0; fi
    sleep 0.1
  done
  return 1
}
# demander_fermeture WID COMMAND...: Alt+F4 on the window until COMMAND (a wait of its own)
# succeeds, three times at most. The keys reach the window only once the window manager has given
# it the focus, which one just started may not have done yet.
demander_fermeture() {
  local w=$1 essai
  shift
  for essai in 1 2 3; do
    xdotool windowactivate --sync "$w" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+F4
    "$@" >/dev/null 2>&1 && return 0
  done
  return 1
}

etat_wm() {
  xprop -id "$1" _NET_WM_STATE 2>/dev/null
}
sans_decorations() {
  xprop -id "$1" _MOTIF_WM_HINTS 2>/dev/null | grep -q '= 0x2, 0x0, 0x0'
}

capture() {
  import -window root "$ZOLT_E2E_ARTEFACTS/$1.png"
}

# cadres IMAGE COLOUR: the boxes an image shows outlined in COLOUR (a 1-pixel border), as
# "X Y W H" top to bottom: pairs of horizontal edges of that colour with the same X and width,
# their rounded corners left out.
cadres() {
  convert "$1" -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk 'NR > 1 && $NF !~ /^(srgb\(0,0,0\)|gray\(0\))$/ {
      split($2, g, /[x+]/); if (g[2] == 1 && g[1] >= 16) print g[3], g[4], g[1] }' |
    sort -k2,2n |
    awk '{ k = $1 " " $3; if (k in haut) { print $1, haut[k], $3, $2 - haut[k] + 1; delete haut[k] } else haut[k] = $2 }'
}

# attendre_plus COMMAND N [SECONDS]: waits until COMMAND prints more than N.
attendre_plus() {
  local i
  for ((i = 0; i < ${3:-20} * 10; i++)); do
    [ "$($1)" -gt "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# The settings panel draws its buttons, its address field and its server list with a 1-pixel
# border #374151 (ui/style.css).
bordes() {
  cadres "$1" '#374151'
}

# recherche_finie IMAGE: the network search is over. "Rechercher", right-aligned on the server
# list's title row, is the only box so outlined on the right half of the window; while the search
# runs it is disabled and drawn at half opacity, not in that colour.
recherche_finie() {
  bordes "$1" | awk -v l="$(identify -format %w "$1")" '$1 > l / 2 { trouve = 1 } END { exit !trouve }'
}

# attendre_fin_de_recherche WID IMAGE [SECONDS]: waits for the end of the search the panel
# shows, its last image in IMAGE.
attendre_fin_de_recherche() {
  local i
  for ((i = 0; i < ${3:-20} * 4; i++)); do
    import -window "$1" "$2"
    recherche_finie "$2" && return 0
    sleep 0.25
  done
  return 1
}

# champ JSON PATH: reads a field of a JSON document on standard input
# ("a.b.0"); prints it as JSON.
champ() {
  node -e '
    let v = JSON.parse(require("fs").readFileSync(0, "utf8"));
    for (const k of process.argv[1].split(".")) v = v == null ? undefined : v[k];
    console.log(JSON.stringify(v));' "$1"
}

# verifier DESCRIPTION COMMAND...: one check; a failure is reported, the test goes on.
verifier() {
  local desc=$1
  shift
  if "$@" >/dev/null; then
    echo "  ok   $desc"
  else
    echo "  FAIL $desc"
    ECHECS=$((ECHECS + 1))
  fi
}
egal() { [ "$1" = "$2" ] || { echo "    expected [$2], got [$1]" >&2; return 1; }; }
contient() { case "$1" in *"$2"*) return 0 ;; *) echo "    [$1] lacks [$2]" >&2; return 1 ;; esac; }

# sauter WHY: this test cannot run here (the machine lacks what it needs); it is reported as
# skipped, never as passed. The test function returns right after.
SAUTE=""
sauter() {
  SAUTE=$1
}

# autre_utilisateur: whether the other user of the tests (AUTRE_UID) exists here, its uid and gid
# mapped in this user namespace.
AUTRE_UID=$(sed -n 's/.*kAutreUtilisateur = \([0-9]*\);.*/\1/p' \
  "$ZOLT_RACINE/tests/support/autre_utilisateur.hpp")
autre_utilisateur() {
  local f
  for f in uid_map gid_map; do
    awk -v id="$AUTRE_UID" '$1 <= id && id < $1 + $3 { ok = 1 } END { exit !ok }' "/proc/self/$f" ||
      return 1
  done
}

# Runs every function named test_* of the sourced test file; each one's outcome goes to
# $ZOLT_E2E_BILAN, a line "passed|failed|skipped NAME" (executer.sh counts them).
executer_tests() {
  local t avant
  for t in $(declare -F | awk '{print $3}' | grep '^test_'); do
    echo "== $t"
    avant=$ECHECS
    SAUTE=""
    "$t" || { echo "  FAIL $t ended early"; ECHECS=$((ECHECS + 1)); }
    arreter_programme
    retirer_serveurs
    avec_avahi
    if [ "$ECHECS" -gt "$avant" ]; then
      echo "failed $t" >>"$ZOLT_E2E_BILAN"
    elif [ -n "$SAUTE" ]; then
      echo "SKIP $t: $SAUTE"
      echo "skipped $t" >>"$ZOLT_E2E_BILAN"
    else
      echo "passed $t" >>"$ZOLT_E2E_BILAN"
    fi
  done
  [ "$ECHECS" -eq 0 ]
}
