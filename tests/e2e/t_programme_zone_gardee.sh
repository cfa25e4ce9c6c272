# The real program's page keeps the zone it shows when it is loaded again in its window after
# its web process was killed, and leaves alone a zone chosen since in the window full; it is not
# loaded again for the covers it showed.
# The shell acts on the zone the page reports: the media key "next" says which one it is.

source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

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

refreshs_de_la_page() {
  requetes_8888 /api/v1/widget/data 'String(r.headers.origin).startsWith("zolt:")'
}

# Hundreds of covers, over weeks of music, are no reason for the page to load again: the same
# document in the same web process goes on, refresh after refresh.
test_pas_de_nouveau_chargement_apres_520_pochettes() {
  page_sur_la_zone_2
  local ancien refreshs i n
  ancien=$(processus_web)
  [ -n "$ancien" ] || echo "  FAIL no web process"
  node -e '
    (async () => {
      for (let i = 0; i < 520; i++) {
        const r = await fetch("http://127.0.0.1:8888/__fake/ws/send", { method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ type: "playback.track_changed",
            data: { zone_id: 2, now_playing: { title: "T" + i, duration_ms: 300000, cover_path: "c" + i + ".jpg" } } }) });
        if (!r.ok) process.exit(1);
      }
    })().catch(() => process.exit(1));' || echo "  FAIL the fake sent no events"
  for i in $(seq 100); do
    [ "$(pochettes_de_la_page c519.jpg)" -ge 1 ] && break
    sleep 0.1
  done
  verifier "the page shows the last cover" test "$(pochettes_de_la_page c519.jpg)" -ge 1
  n=$(pochettes_de_la_page)
  echo "    covers asked by the page: $n"
  verifier "and had asked for hundreds" test "$n" -ge 200
  refreshs=$(refreshs_de_la_page)
  sleep 21
  verifier "two refreshes since" test "$(refreshs_de_la_page)" -ge $((refreshs + 2))
  verifier "and still the first load of the page" egal "$(zones_lues_par_la_page)" 1
  verifier "in the same web process" egal "$(processus_web)" "$ancien"
  verifier "no web process ended in the log" egal "$(journal | grep -c processus_web_arrete)" 0
  verifier "it shows zone 2 still" suivant_sur 2
  arreter_programme TERM
  arreter_fake_8888
}

# The server's page in full: it asks the shell to follow zone 3 as it loads.
PAGE_ZONE_3='<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Serveur</title></head><body>
<script>location.href = "/__widget/zone/3";</script></body></html>'

# A zone chosen in full since the page of main set up its own stays the shell's once that page
# comes back after its web process ended: the page takes its kept zone and reports nothing.
test_zone_choisie_dans_full_apres_la_fin_du_processus_web() {
  demarrer_veilleur || return 1
  page_sur_la_zone_2
  attendre_item || echo "  FAIL the indicator did not register"
  local pm
  pm=$(processus_web)
  [ -n "$pm" ] || { echo "  FAIL no web process"; arreter_programme TERM; arreter_veilleur; arreter_fake_8888; return 1; }
  curl -s -X POST -H 'Content-Type: application/json' http://127.0.0.1:8888/__fake/routes \
    -d "$(node -e 'console.log(JSON.stringify({ path: "/", contentType: "text/html; charset=utf-8", body: process.argv[1] }))' "$PAGE_ZONE_3")" >/dev/null
  cliquer_dbus "Fenêtre complète"
  verifier "the server's page in full chose zone 3" attendre_journal "zone_visee_signalee zone_id=3" 30
  verifier "the media key goes to zone 3" suivant_sur 3
  kill -9 "$pm"
  verifier "the page of main is loaded again" attendre_chargements 2
  sleep 1
  verifier "the media key still goes to zone 3" suivant_sur 3
  arreter_programme TERM
  arreter_veilleur
  arreter_fake_8888
}
