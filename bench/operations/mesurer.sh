#!/usr/bin/env bash
# Under Xvfb, in the private namespace: see run.sh.
set -uo pipefail
export NO_AT_BRIDGE=${NO_AT_BRIDGE-1} GDK_BACKEND=x11
ZOLT_BENCH_NOM=operations
. "$ZOLT_RACINE/bench/commun/lib.sh"

VUE=$BUILD_DIR/bench/operations/bench_vue
ADRESSE=http://127.0.0.1:8888
TOURS=$ZOLT_OPERATIONS_TOURS
OPERATIONS=${ZOLT_OPERATIONS:-requete:3000 pochette:3000 socket:2000 texte:3000 evenement:20000 promesse:3000 minuteurs:30 repos:1}
[ "$TOURS" -ge 2 ] || { echo "operations: two rounds at least"; exit 2; }

mkdir -p "$tmp/home/run"; chmod 700 "$tmp/home/run"
d=$tmp/home
export HOME=$d XDG_RUNTIME_DIR=$d/run XDG_CACHE_HOME=$d/cache XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config

demarrer_fake
# The page, through a route of the fake.
node -e '
  const [base, page] = process.argv.slice(1);
  fetch(base + "/__fake/routes", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ method: "GET", path: "/operations.html", contentType: "text/html; charset=utf-8",
      body: require("fs").readFileSync(page, "utf8") }) })
    .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$ADRESSE" "$ZOLT_BENCH_ICI/page.html" ||
  { echo "operations: the fake took no route"; exit 1; }

# attendre_marque FILE K: until the view printing to FILE has shown its page's K-th mark
# or a later one (two marks in one task make one title change).
attendre_marque() {
  local i derniere
  for ((i = 0; i < 36000; i++)); do
    derniere=$(grep '^marque ' "$1" 2>/dev/null | tail -1)
    [ "${derniere#marque }" -ge "$2" ] 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# suivre NAME COUNT LABEL [--defauts]: runs one window and writes to $tmp/LABEL, for each rest
# (before the first round, after each round), its web process's RssAnon in kB, a line each.
suivre() {
  local nom=$1 n=$2 contexte=${4:-} sortie=$tmp/$3 vue wp k
  "$VUE" "$ADRESSE/operations.html?op=$nom&n=$n&tours=$TOURS" ${contexte:+"$contexte"} >"$sortie.out" 2>&1 &
  vue=$!
  for _ in $(seq 100); do
    wp=$(enfants "$vue" WebKitWebProcess | head -1)
    [ -n "$wp" ] && break
    sleep 0.1
  done
  [ -n "$wp" ] || { echo "no web process" >"$sortie"; kill "$vue"; return; }
  : >"$sortie"
  # Marks 1, 3, 5...: at rest before a round; 2, 4...: a round's end.
  for ((k = 1; k <= 2 * TOURS + 1; k++)); do
    attendre_marque "$sortie.out" "$k" || { echo "no mark $k" >>"$sortie"; break; }
    [ $((k % 2)) -eq 1 ] && rss_anon "$wp" >>"$sortie"
  done
  kill "$vue" 2>/dev/null
}

echo "web process of each view: RssAnon at rest (after 75 s, two memory polls or more), MiB"
echo "rounds: $TOURS; all views at once"
echo
vues=() suivis=()
for spec in $OPERATIONS; do
  nom=${spec%%:*} n=${spec#*:}
  suivre "$nom" "$n" "$nom" &
  suivis+=($!) vues+=("$nom:$n")
  if [ -n "${ZOLT_OPERATIONS_DEFAUTS:-}" ]; then
    suivre "$nom" "$n" "$nom-defauts" --defauts &
    suivis+=($!) vues+=("$nom-defauts:$n")
  fi
done
wait "${suivis[@]}"

printf '%-18s %9s  %-40s %s\n' operation "per round" "at rest before round 1, then after each" "kept per operation, rounds 2 to $TOURS"
for spec in "${vues[@]}"; do
  nom=${spec%%:*} n=${spec#*:}
  awk -v nom="$nom" -v n="$n" -v tours="$TOURS" '
    /^[0-9]+$/ { k[++m] = $1; next }
    { erreur = $0 }
    END {
      ligne = ""
      for (i = 1; i <= m; i++) ligne = ligne sprintf("%.1f ", k[i] / 1024)
      garde = m == tours + 1 ? sprintf("%+.0f B", (k[m] - k[2]) * 1024 / (n * (tours - 1))) : (erreur != "" ? erreur : "incomplete")
      printf "%-18s %9d  %-40s %s\n", nom, n, ligne, garde
    }' "$tmp/$nom"
done
