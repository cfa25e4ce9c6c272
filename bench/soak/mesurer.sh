#!/usr/bin/env bash
# Under Xvfb, in the private namespace: see run.sh.
set -uo pipefail
export NO_AT_BRIDGE=${NO_AT_BRIDGE-1} GDK_BACKEND=x11
ZOLT_BENCH_NOM=soak
. "$ZOLT_RACINE/bench/commun/lib.sh"

PROGRAMME=$ZOLT_BENCH_PROGRAMME
ADRESSE=http://127.0.0.1:8888
DUREE_S=$((ZOLT_SOAK_MINUTES * 60))
INTERVALLE_S=$ZOLT_SOAK_INTERVALLE_S
PAS_S=$((INTERVALLE_S < 60 ? INTERVALLE_S : 60))
FENETRE_PENTE_S=$((DUREE_S < 1800 ? DUREE_S : 1800))
# The fake's clock stops a track at its end; the zone is put back to 0:00 this often.
RETOUR_S=480
SCENARIO=${ZOLT_SOAK_SCENARIO:-calm}
case $SCENARIO in calm | busy) ;; *) echo "soak: unknown scenario $SCENARIO (calm or busy)"; exit 2 ;; esac

maintenant_s() { date +%s; }
cpu_ticks() {  # cpu_ticks PID -> user + system time in clock ticks (fields 14 and 15 of stat)
  awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat" 2>/dev/null
}

mkdir -p "$tmp/home/run"; chmod 700 "$tmp/home/run"
d=$tmp/home
export HOME=$d XDG_RUNTIME_DIR=$d/run XDG_CACHE_HOME=$d/cache XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config

gestionnaire_de_fenetres

demarrer_fake
# Zone 1 back to 0:00, still playing: no event, the page's refresh picks it up.
rembobiner() {
  node -e '
    const base = process.argv[1];
    (async () => {
      const e = await (await fetch(base + "/__fake/state")).json();
      for (const z of e.zones) if (z.zone_id === 1) z.position_ms = 0;
      await fetch(base + "/__fake/state", { method: "PUT", body: JSON.stringify({ zones: e.zones }),
        headers: { "Content-Type": "application/json" } });
    })().catch(() => process.exit(1));' "$ADRESSE"
}

"$PROGRAMME" >"$tmp/programme.out" 2>&1 &
cible=$!
if ! node "$ZOLT_RACINE/bench/coquille/sonde.js" "$ADRESSE" 60 >/dev/null; then
  echo "the page made no request within 60 s"
  sed 's/^/    /' "$tmp/programme.out" | tail -5
  exit 1
fi
# Let the page settle: its zone set-up, the socket, the first paints.
sleep 10
mapfile -t web < <(enfants "$cible" WebKitWebProcess)
reseau=$(enfants "$cible" WebKitNetworkProcess | head -1)
if [ "${#web[@]}" -eq 0 ]; then echo "no web process under the program"; exit 1; fi
wp=${web[0]}
animateur=""
if [ "$SCENARIO" = busy ]; then
  node "$ZOLT_BENCH_ICI/animer.js" "$ADRESSE" >"$tmp/animer.out" 2>&1 &
  animateur=$!
  trap '[ -n "$animateur" ] && kill "$animateur" 2>/dev/null; finir' EXIT
fi
echo "program: $PROGRAMME"
echo "scenario: $SCENARIO$([ "$SCENARIO" = busy ] && echo " (bench/soak/animer.js: tracks every 2-3 s with new covers, socket closed or reset every ~30 s, volume every ~45 s, pause every ~60 s for 5 s, zone list every ~90 s, zone 1 gone 4 s every ~5 min)")"
echo "web process of main: pid $wp (${#web[@]} web process(es) under the program); network process: pid ${reseau:--}"
# Without its web extension the page's allocator wakes every 5 ms: a figure to read apart.
echo "pages' web extension in it: $(grep -q 'libzolt-extension-pages\.so$' "/proc/$wp/maps" && echo yes || echo no)"
echo "anonymous memory = RssAnon of /proc/<pid>/status, MiB; zone 1 playing for $ZOLT_SOAK_MINUTES min,"
echo "printed every ${INTERVALLE_S} s, read every ${PAS_S} s; slope over the last $((FENETRE_PENTE_S / 60)) min"
env | grep -E '^(WEBKIT|JSC|ZOLT_SOAK)_' | sort | sed 's/^/environment: /'
echo

debut=$(maintenant_s)
dernier_retour=$debut
cpu_web0=$(cpu_ticks "$wp") cpu_ui0=$(cpu_ticks "$cible")
# The page may be given a new web process: the readings follow main's current one, and the CPU of
# those that ended counts up to their last reading.
cpu_web_fini=0 cpu_web_dernier=$cpu_web0 remplacements=0
disparu() { echo "$(printf '%6.1f' "$(awk -v t="$t" 'BEGIN {print t / 60}')") min: the web process is gone"; }
prochain_affichage=0
releves=${ZOLT_SOAK_RELEVES:-$tmp/releves}
: >"$releves"
while :; do
  t=$(($(maintenant_s) - debut))
  k=$(rss_anon "$wp")
  if [ -z "$k" ]; then
    for _ in $(seq 50); do
      nouveau=$(enfants "$cible" WebKitWebProcess | head -1)
      [ -n "$nouveau" ] && [ "$nouveau" != "$wp" ] && k=$(rss_anon "$nouveau") && [ -n "$k" ] && break
      k=""
      sleep 0.2
    done
    if [ -z "$k" ]; then disparu; break; fi
    # Read once its page has settled, not while it loads.
    sleep 10
    k=$(rss_anon "$nouveau")
    [ -n "$k" ] || { disparu; break; }
    cpu_web_fini=$((cpu_web_fini + cpu_web_dernier - cpu_web0))
    wp=$nouveau cpu_web0=$(cpu_ticks "$nouveau") cpu_web_dernier=$cpu_web0 remplacements=$((remplacements + 1))
  fi
  c=$(cpu_ticks "$wp") && [ -n "$c" ] && cpu_web_dernier=$c
  echo "$t $k" >>"$releves"
  if [ "$t" -ge "$prochain_affichage" ] || [ "$t" -ge "$DUREE_S" ]; then
    ui=$(rss_anon "$cible"); net=$([ -n "$reseau" ] && rss_anon "$reseau")
    printf '%6.1f min  web %7s MiB   (UI %s, network %s MiB)\n' "$(awk -v t="$t" 'BEGIN {print t / 60}')" \
      "$(mib "$k")" "$(mib "${ui:-0}")" "$(mib "${net:-0}")"
    [ -n "${ZOLT_SOAK_SMAPS:-}" ] && mkdir -p "$ZOLT_SOAK_SMAPS" && cp "/proc/$wp/smaps" "$ZOLT_SOAK_SMAPS/smaps.$t" 2>/dev/null
    prochain_affichage=$((prochain_affichage + INTERVALLE_S))
  fi
  [ "$t" -ge "$DUREE_S" ] && break
  if [ "$SCENARIO" = calm ] && [ $(($(maintenant_s) - dernier_retour)) -ge "$RETOUR_S" ]; then
    rembobiner
    dernier_retour=$(maintenant_s)
  fi
  # Wake at the next reading, and at the end of the run.
  suivant=$(((t / PAS_S + 1) * PAS_S))
  [ "$suivant" -gt "$DUREE_S" ] && suivant=$DUREE_S
  attente=$((debut + suivant - $(maintenant_s)))
  [ "$attente" -gt 0 ] && sleep "$attente"
done

cpu_web1=$(cpu_ticks "$wp") cpu_ui1=$(cpu_ticks "$cible") duree_reelle=$(($(maintenant_s) - debut))
echo
[ "$remplacements" -gt 0 ] && echo "main's web process was replaced $remplacements time(s); the readings followed it"
if [ -n "$cpu_web1" ] && [ "$duree_reelle" -gt 0 ]; then
  awk -v w="$((cpu_web_fini + cpu_web1 - cpu_web0))" -v u="$((${cpu_ui1:-0} - cpu_ui0))" -v hz="$(getconf CLK_TCK)" -v d="$duree_reelle" \
    'BEGIN {printf "CPU over the run, %% of one core: web %.2f, UI %.2f\n", 100 * w / hz / d, 100 * u / hz / d}'
fi
awk -v f="$FENETRE_PENTE_S" '
  { t[NR] = $1; k[NR] = $2; fin = $1 }
  END {
    for (i = 1; i <= NR; i++) if (t[i] >= fin - f) { n++; sx += t[i]; sy += k[i]; sxx += t[i] * t[i]; sxy += t[i] * k[i] }
    if (n < 2 || n * sxx == sx * sx) { print "slope: too few readings"; exit }
    b = (n * sxy - sx * sy) / (n * sxx - sx * sx)
    printf "start %.1f MiB, end %.1f MiB (%+.1f MiB over %.0f min)\n", k[1] / 1024, k[NR] / 1024, (k[NR] - k[1]) / 1024, fin / 60
    printf "slope over the last %.0f min (%d readings, least squares): %+.2f MiB an hour\n", f / 60, n, b * 3600 / 1024
  }' "$releves"
# The gain once settled: mean of the last 10 minutes minus mean of minutes 5 to 15
# (steadier than a slope), and the readings at every 10 minutes on one line.
awk -v scenario="$SCENARIO" '
  { t[NR] = $1; k[NR] = $2; fin = $1 }
  END {
    for (i = 1; i <= NR; i++) {
      if (t[i] >= 300 && t[i] <= 900) { na++; sa += k[i] }
      if (t[i] >= fin - 600) { nb++; sb += k[i] }
    }
    if (fin >= 1500 && na > 0 && nb > 0)
      printf "gain once settled (%s): %+.2f MiB (mean of the last 10 min %.2f MiB, of minutes 5 to 15 %.2f MiB)\n",
        scenario, (sb / nb - sa / na) / 1024, sb / nb / 1024, sa / na / 1024
    else print "gain once settled: the run is too short (25 min at least)"
    ligne = ""; m = 0
    for (i = 1; i <= NR; i++) if (t[i] >= m * 600) { ligne = ligne sprintf(" %d:%.1f", m * 10, k[i] / 1024); m++ }
    if (t[NR] > (m - 1) * 600) ligne = ligne sprintf(" end(%.0f):%.1f", t[NR] / 60, k[NR] / 1024)
    printf "every 10 min (min:MiB):%s\n", ligne
  }' "$releves"
[ "$SCENARIO" = busy ] && tail -1 "$tmp/animer.out" | sed 's/^/driver: /'
exit 0
