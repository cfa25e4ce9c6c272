#!/usr/bin/env bash
# Under Xvfb, in the private namespace: see run.sh.
set -uo pipefail
export NO_AT_BRIDGE=${NO_AT_BRIDGE-1} GDK_BACKEND=x11
ZOLT_BENCH_NOM=renouvellement
. "$ZOLT_RACINE/bench/commun/lib.sh"

ADRESSE=http://127.0.0.1:8888
mkdir -p "$tmp/home/run"; chmod 700 "$tmp/home/run"
d=$tmp/home
export HOME=$d XDG_RUNTIME_DIR=$d/run XDG_CACHE_HOME=$d/cache XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config
gestionnaire_de_fenetres
demarrer_fake

"$ZOLT_BENCH_PROGRAMME" >"$tmp/programme.out" 2>&1 &
cible=$!
node "$ZOLT_RACINE/bench/coquille/sonde.js" "$ADRESSE" 60 >/dev/null || { echo "the page made no request within 60 s"; exit 1; }
sleep 30

web() { enfants "$cible" WebKitWebProcess | head -1; }
# The page's loads: its zone list reads, from its own origin.
chargements() {
  curl -s "$ADRESSE/__fake/requests?path=/api/v1/zones" | node -e '
    const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
    console.log(r.filter((q) => String(q.headers.origin).startsWith("zolt:")).length);'
}
releve() {  # releve LABEL
  local w
  w=$(web)
  printf '%-9s web pid %-7s %6s MiB   UI %s MiB\n' "$1" "$w" "$(mib "$(rss_anon "$w")")" "$(mib "$(rss_anon "$cible")")"
}

echo "program: $ZOLT_BENCH_PROGRAMME"
echo "RssAnon at rest, 90 s after each new document of the page (500 new covers a round)"
releve "start"
for ((t = 1; t <= ZOLT_RENOUVELLEMENT_TOURS; t++)); do
  curl -s -X DELETE "$ADRESSE/__fake/requests" >/dev/null
  node -e '
    const [base, tour] = process.argv.slice(1);
    (async () => {
      for (let i = 0; i < 500; i++) {
        const r = await fetch(base + "/__fake/ws/send", { method: "POST", headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ type: "playback.track_changed", data: { zone_id: 1, now_playing: {
            title: "T" + i, artist: "A", album: "B", duration_ms: 540000, cover_path: "r" + tour + "c" + i + ".jpg" } } }) });
        if (!r.ok) process.exit(1);
        await new Promise((ok) => setTimeout(ok, 5));
      }
    })().catch(() => process.exit(1));' "$ADRESSE" "$t" || { echo "the fake took no events"; exit 1; }
  for _ in $(seq 300); do [ "$(chargements)" -gt 0 ] && break; sleep 0.1; done
  [ "$(chargements)" -gt 0 ] || { echo "round $t: the page did not load itself again"; exit 1; }
  sleep 90
  releve "round $t"
done
