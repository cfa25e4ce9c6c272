#!/usr/bin/env bash
# Under Xvfb: see run.sh.
set -uo pipefail
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
tmp=$(mktemp -d /tmp/zolt-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# Every process of the tree rooted at $1.
arbre() {
  local racine=$1 p
  echo "$racine"
  for p in $(awk -v r="$racine" '$4 == r {print $1}' /proc/[0-9]*/stat 2>/dev/null); do arbre "$p"; done
}
# "processes RSS_MiB PSS_MiB" of the tree.
memoire() {
  local n=0 rss=0 pss=0 p r s
  for p in $(arbre "$1"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    r=$(awk '/^Rss:/{print $2}' "/proc/$p/smaps_rollup")
    s=$(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup")
    n=$((n + 1)); rss=$((rss + r)); pss=$((pss + s))
  done
  echo "$n $((rss / 1024)) $((pss / 1024))"
}
attendre() {  # attendre FILE PATTERN SECONDS
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
nouvel_env() {
  local d
  d=$(mktemp -d "$tmp/env.XXXXXX")
  mkdir -p "$d/run"; chmod 700 "$d/run"
  export HOME=$d XDG_RUNTIME_DIR=$d/run XDG_CACHE_HOME=$d/cache XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config
}

echo "shell: $ZOLT_BENCH_PROGRAMME"
for ((t = 1; t <= ZOLT_BENCH_TOURS; t++)); do
  nouvel_env
  debut=$(date +%s%N)
  "$ZOLT_BENCH_PROGRAMME" >"$tmp/sortie" 2>/dev/null &
  pid=$!
  if attendre "$tmp/sortie" '^premier_script ' 30; then
    fin=$(awk '/^premier_script /{print $2; exit}' "$tmp/sortie")
    sleep 3
    read -r n rss pss <<<"$(memoire "$pid")"
    printf '  round %d: first script after %d ms; idle: %d processes, RSS %d MiB, PSS %d MiB\n' \
      "$t" $(((fin - debut) / 1000000)) "$n" "$rss" "$pss"
  else
    echo "  round $t: no first script within 30 s"
  fi
  "$ZOLT_BENCH_PROGRAMME" quitter 0 >/dev/null 2>&1 || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
done

[ -n "${ZOLT_BENCH_SANS_CHROMIUM:-}" ] && exit 0
navigateur=$(command -v chromium || true)
if [ -z "$navigateur" ]; then
  echo "chromium: not installed, no yardstick"
  exit 0
fi
# The yardstick page: 320 pixels wide, a 200 ms timer; its first script asks
# the local server for /premier, which records the time.
cat >"$tmp/serveur.js" <<'JS'
const http = require('http');
const page = `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>t</title></head>
<body style="width:320px"><p id="p">0</p><script>fetch('/premier');
let n = 0; setInterval(() => { document.getElementById('p').textContent = ++n; }, 200);</script></body></html>`;
const s = http.createServer((q, r) => {
  if (q.url === '/premier') console.log('premier_script ' + (BigInt(Date.now()) * 1000000n).toString());
  r.writeHead(200, { 'content-type': 'text/html' });
  r.end(q.url === '/premier' ? '' : page);
});
s.listen(0, '127.0.0.1', () => console.log('port ' + s.address().port));
JS
echo "chromium: $navigateur --app (yardstick)"
for ((t = 1; t <= ZOLT_BENCH_TOURS; t++)); do
  nouvel_env
  node "$tmp/serveur.js" >"$tmp/serveur.out" &
  serveur=$!
  attendre "$tmp/serveur.out" '^port ' 5
  port=$(awk '/^port /{print $2}' "$tmp/serveur.out")
  debut=$(date +%s%N)
  "$navigateur" --app="http://127.0.0.1:$port/" --user-data-dir="$HOME/chromium" --no-sandbox \
    --disable-gpu --disable-background-networking --disable-component-update --disable-sync \
    --no-first-run --window-size=320,520 >/dev/null 2>&1 &
  pid=$!
  if attendre "$tmp/serveur.out" '^premier_script ' 30; then
    fin=$(awk '/^premier_script /{print $2; exit}' "$tmp/serveur.out")
    sleep 3
    read -r n rss pss <<<"$(memoire "$pid")"
    printf '  round %d: first script after %d ms; idle: %d processes, RSS %d MiB, PSS %d MiB\n' \
      "$t" $(((fin - debut) / 1000000)) "$n" "$rss" "$pss"
  else
    echo "  round $t: no first script within 30 s"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  kill "$serveur" 2>/dev/null; wait "$serveur" 2>/dev/null
done
