# For the benchmarks that run the real program under Xvfb, in their private
# namespace (sourced by their mesurer.sh): a temporary folder and what runs in
# it, stopped at exit; the fake server on 8888; a window manager.
tmp=$(mktemp -d "/tmp/zolt-${ZOLT_BENCH_NOM:-bench}.XXXXXX")
fake=""
cible=""
finir() {
  [ -n "$cible" ] && kill "$cible" 2>/dev/null
  [ -n "$fake" ] && kill "$fake" 2>/dev/null
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap finir EXIT

attendre() {  # attendre FILE PATTERN SECONDS
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# A fresh fake server on the default address of the program and of the page
# (http://localhost:8888): zone 1 plays a nine-minute track whose position
# moves on with time, as a real server's does.
demarrer_fake() {
  echo '{"clock": true}' >"$tmp/etat.json"
  node "$ZOLT_RACINE/tests/fake-server/server.js" --port 8888 --state "$tmp/etat.json" \
    >"$tmp/fake.out" 2>/dev/null &
  fake=$!
  attendre "$tmp/fake.out" '"listening"' 10 || { echo "fake server did not start"; exit 1; }
}

rss_anon() {  # rss_anon PID -> kB of resident anonymous memory, or nothing when the process is gone
  awk '/^RssAnon:/ {print $2}' "/proc/$1/status" 2>/dev/null
}
enfants() {  # enfants PID NAME -> pids of the children whose program is NAME, oldest first
  ps -o pid=,args= --ppid "$1" --sort=start_time 2>/dev/null | awk -v n="$2" '$2 ~ ("/" n "$") {print $1}'
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# A window manager where one is installed, as on a desktop: gestionnaire_de_fenetres.
. "$ZOLT_RACINE/tests/e2e/gestionnaire_de_fenetres.sh"
