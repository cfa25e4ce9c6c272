# The real program's page keeps the zone it shows when it is loaded again in its window: after
# its web process was killed, and after it loaded itself again, in a new web process, once it had
# shown 500 covers.
# The shell acts on the zone the page reports: the media key "next" says which one it is.

# fixer_zone1 STATE: zone 1 of the fake on 8888 in that state (the others as they are).
fixer_zone1() {
  node -e '
    const [base, etat] = process.argv.slice(1);
    (async () => {
      const e = await (await fetch(base + "/__fake/state")).json();
      for (const z of e.zones) if (z.zone_id === 1) z.state = etat;
      const r = await fetch(base + "/__fake/state", { method: "PUT", body: JSON.stringify({ zones: e.zones }),
        headers: { "Content-Type": "application/json" } });
      process.exit(r.ok ? 0 : 1);
    })().catch(() => process.exit(1));' http://127.0.0.1:8888 "$1"
}

# Zone lists read by the page of main (from its own origin): one a load of the page.
zones_lues_par_la_page() {
  requetes_8888 /api/v1/zones 'String(r.headers.origin).startsWith("zolt:")'
}

# attendre_chargements N: until the page of main has read the zone list N times (once a load).
attendre_chargements() {
  local i
  for ((i = 0; i < 300; i++)); do
    [ "$(zones_lues_par_la_page)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The paths of the "next" orders the fake received, one a line.
ordres_suivant() {
  curl -s "http://127.0.0.1:8888/__fake/requests?method=POST" |
    node -e 'for (const r of JSON.parse(require("fs").readFileSync(0, "utf8")))
      if (/\/next$/.test(r.path)) console.log(r.path)'
}

# suivant_sur ZONE: the media key "next" goes to that zone.
suivant_sur() {
  local i avant apres
  avant=$(ordres_suivant | wc -l)
  for ((i = 0; i < 50; i++)); do
    playerctl -p zolt_widget next 2>/dev/null && break
    sleep 0.2
  done
  for ((i = 0; i < 100; i++)); do
    apres=$(ordres_suivant)
    [ "$(printf '%s' "$apres" | grep -c .)" -gt "$avant" ] && break
    sleep 0.1
  done
  egal "$(printf '%s\n' "$apres" | tail -n1)" "/api/v1/zones/$1/next"
}

# filmer DIR: images of the window main, one after the other, until killed.
filmer() {
  mkdir -p "$1"
  while :; do import -window "$FENETRE_MAIN" "$1/$(date +%s%N).png" 2>/dev/null; done
}

# vides DIR: the images of one colour or two, where the page's view showed nothing. An image the
# filming was stopped in the middle of cannot be read, and is no image of the window.
vides() {
  local i k n=0
  for i in "$1"/*.png; do
    k=$(convert "$i" -format '%k' info: 2>/dev/null) && [ -n "$k" ] || continue
    [ "$k" -le 2 ] && n=$((n + 1))
  done
  echo "$n"
}

# The page starts on zone 2 (zone 1 stopped: the first paused zone is the default), then zone 1
# plays, which a page that forgot its zone would take.
page_sur_la_zone_2() {
  demarrer_fake_8888
  fixer_zone1 stopped || echo "  FAIL the fake took no state"
  demarrer_widget
  FENETRE_MAIN=$(attendre_fenetre main 20) || echo "  FAIL no window main"
  attendre_chargements 1 || echo "  FAIL the page did not set its zone up"
  verifier "the page starts on zone 2" suivant_sur 2
  fixer_zone1 playing
}

test_zone_gardee_apres_la_fin_du_processus_web() {
  page_sur_la_zone_2
  local wp
  wp=$(processus_web | head -n1)
  [ -n "$wp" ] || { echo "  FAIL no web process"; arreter_fake_8888; return 1; }
  kill -9 "$wp"
  verifier "the page is loaded again" attendre_chargements 2
  verifier "it shows zone 2 again, not the zone that plays" suivant_sur 2
  arreter_programme TERM
  arreter_fake_8888
}

test_zone_gardee_apres_500_pochettes() {
  page_sur_la_zone_2
  local ancien
  ancien=$(processus_web)
  [ -n "$ancien" ] || echo "  FAIL no web process"
  # The cover of zone 2 and 498 new ones: one short of a new load.
  node -e '
    (async () => {
      for (let i = 0; i < 498; i++) {
        const r = await fetch("http://127.0.0.1:8888/__fake/ws/send", { method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ type: "playback.track_changed",
            data: { zone_id: 2, now_playing: { title: "T" + i, duration_ms: 300000, cover_path: "c" + i + ".jpg" } } }) });
        if (!r.ok) process.exit(1);
      }
    })().catch(() => process.exit(1));' || echo "  FAIL the fake sent no events"
  # Two refreshes of the page, 10 s apart: still its first load.
  sleep 21
  verifier "no new load below 500 covers" egal "$(zones_lues_par_la_page)" 1
  curl -s -X POST -H 'content-type: application/json' http://127.0.0.1:8888/__fake/ws/send \
    -d '{"type":"playback.track_changed","data":{"zone_id":2,"now_playing":{"title":"T","cover_path":"derniere.jpg"}}}' >/dev/null
  local images=$ZOLT_E2E_TMP/images-zone-gardee filmeur
  filmer "$images" &
  filmeur=$!
  verifier "the page loads itself again at the next refresh" attendre_chargements 2
  sleep 1
  kill "$filmeur"
  wait "$filmeur" 2>/dev/null
  verifier "the window shows the page all along, never an empty view" egal "$(vides "$images")" 0
  verifier "it shows zone 2 again, not the zone that plays" suivant_sur 2
  verifier "in a new web process" egal "$(processus_web | grep -cx "$ancien")" 0
  verifier "which runs the page without a JIT" egal "$(jit "$(processus_web)")" off
  verifier "and scavenges every 100 ms, pages unused for 300 ms" egal "$(scavenger "$(processus_web)")" "100 300"
  verifier "logged as planned" attendre_journal \
    "INFO zolt_widget: processus_web_renouvele fenetre=main url=zolt://" 5
  verifier "not as a fault" egal "$(journal | grep -c processus_web_arrete)" 0
  capture programme-zone-gardee
  arreter_programme TERM
  arreter_fake_8888
}
