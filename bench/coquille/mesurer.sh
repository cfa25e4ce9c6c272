#!/usr/bin/env bash
# Under Xvfb, in the private namespace: see run.sh.
set -uo pipefail
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
ZOLT_BENCH_NOM=bench
. "$ZOLT_RACINE/bench/commun/lib.sh"

ARBRE=$BUILD_DIR/bench/coquille/bench_arbre
PROGRAMME=$ZOLT_BENCH_PROGRAMME
TOURS=$ZOLT_BENCH_TOURS
ADRESSE=http://127.0.0.1:8888
DEMARRAGE_S=10
FENETRE_S=20

nouvel_env() {
  local d
  d=$(mktemp -d "$tmp/env.XXXXXX")
  mkdir -p "$d/run"; chmod 700 "$d/run"
  export HOME=$d XDG_RUNTIME_DIR=$d/run XDG_CACHE_HOME=$d/cache XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config
}
maintenant_ms() { echo $(($(date +%s%N) / 1000000)); }
mib() { if [ "$1" -ge 0 ]; then echo $(($1 / 1024)); else echo -; fi; }

arreter() {  # arreter PID
  kill "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
# "pss_kib cpu_ns distinct_kib" of the tree, and one line per process in $2.
releve() {  # releve PID FILE
  "$ARBRE" "$1" >"$2" 2>/dev/null
  awk '/^# distinct_kib/ {d = $3; next} {p += $2; c += $4} END {printf "%.0f %.0f %.0f\n", p, c, d}' "$2"
}
# PSS by kind of process: "widget 85, network 29, web 100 MiB".
memoire_par_sorte() {  # memoire_par_sorte FILE
  awk '
    /^#/ {next}
    { k = $6 ~ /^WebKitNetwork/ ? "network" : $6 ~ /^WebKitWeb/ ? "web" : $6 ~ /^zolt/ ? "widget" : "other"
      pss[k] += $2 }
    END {
      n = split("widget network web other", ordre, " ")
      for (i = 1; i <= n; i++) if (ordre[i] in pss) l = l (l ? ", " : "") sprintf("%s %.0f", ordre[i], pss[ordre[i]] / 1024)
      print l " MiB"
    }' "$1"
}
# CPU by kind of process: "widget 0.60 %; programs it ran 0.50 %; network ...; web ...".
par_sorte() {  # par_sorte FILE_BEFORE FILE_AFTER SECONDS
  awk -v s="$3" '
    function sorte(n) {
      if (n ~ /^WebKitNetwork/) return "network"
      if (n ~ /^WebKitWeb/) return "web"
      if (n ~ /^zolt/) return "widget"
      return "other"
    }
    /^#/ {next}
    FNR == NR { avant[$1] = $4; enfants[$1] = $5; next }
    {
      k = sorte($6); vu[k] = 1
      d = $4 - ($1 in avant ? avant[$1] : 0)
      if (k == "widget") { e = $5 - ($1 in enfants ? enfants[$1] : 0); lances += e; d -= e }
      cpu[k] += d
    }
    END {
      n = split("widget network web other", ordre, " ")
      for (i = 1; i <= n; i++) {
        k = ordre[i]
        if (k in vu) printf "%s %.2f %%; ", k, cpu[k] / (s * 1e7)
        if (k == "widget") printf "programs it ran %.2f %%; ", lances / (s * 1e7)
      }
    }' "$1" "$2"
}
# CPU over the window, in % of one core: the tree's and the X server's.
fenetre_cpu() {  # fenetre_cpu PID TAG -> "tree_pct x_pct", files $tmp/TAG.{avant,apres}
  local a b xa xb
  read -r _ a _ <<<"$(releve "$1" "$tmp/$2.avant")"
  xa=$(cpu_x)
  sleep "$FENETRE_S"
  read -r _ b _ <<<"$(releve "$1" "$tmp/$2.apres")"
  xb=$(cpu_x)
  awk -v a="$a" -v b="$b" -v xa="$xa" -v xb="$xb" -v s="$FENETRE_S" \
    'BEGIN {printf "%.3f %.3f\n", (b - a) / (s * 1e7), (xb - xa) / (s * 1e7)}'
}
xvfb=""
for p in /proc/[0-9]*; do
  { tr '\0' ' ' <"$p/cmdline" | grep -q "^Xvfb $DISPLAY "; } 2>/dev/null && xvfb=${p#/proc/}
done
cpu_x() {
  if [ -n "$xvfb" ]; then "$ARBRE" "$xvfb" | awk 'NR == 1 {print $4}'; else echo 0; fi
}

gestionnaire_de_fenetres

navigateur=$(command -v chromium || true)
[ -n "${ZOLT_BENCH_SANS_CHROMIUM:-}" ] && navigateur=""
# The page as a file URL: a # or % of the folder's name would otherwise be read as URL syntax.
page=$(node -e 'console.log(require("node:url").pathToFileURL(process.argv[1]).href)' \
  "$ZOLT_RACINE/ui/index.html")
echo "program: $PROGRAMME"
echo "yardstick: ${navigateur:-none} --app=$page (320 x 520)"
echo "each round: start; after ${DEMARRAGE_S} s the memory (PSS of the process tree) and ${FENETRE_S} s of"
echo "CPU with zone 1 playing; then (program only) ${FENETRE_S} s with it paused."
echo "first script = the page's first request to the server, from the process start."
echo

# One line per round and program in $tmp/resultats:
#   program|chromium round first_ms pss_mib cpu_playing cpu_paused distinct_mib
for ((t = 1; t <= TOURS; t++)); do
  # The program.
  demarrer_fake
  nouvel_env
  debut=$(maintenant_ms)
  "$PROGRAMME" >"$tmp/programme.out" 2>&1 &
  cible=$!
  if premier=$(node "$ZOLT_BENCH_ICI/sonde.js" "$ADRESSE" 30); then
    sleep "$(awk -v d="$debut" -v m="$(maintenant_ms)" -v s="$DEMARRAGE_S" \
      'BEGIN {r = (d + s * 1000 - m) / 1000; print (r > 0 ? r : 0)}')"
    read -r pss _ distinct <<<"$(releve "$cible" "$tmp/memoire")"
    read -r lecture x_lecture <<<"$(fenetre_cpu "$cible" lecture)"
    detail_lecture=$(par_sorte "$tmp/lecture.avant" "$tmp/lecture.apres" "$FENETRE_S")
    curl -s -X POST "$ADRESSE/api/v1/zones/1/pause" >/dev/null
    sleep 3
    read -r pause x_pause <<<"$(fenetre_cpu "$cible" pause)"
    detail_pause=$(par_sorte "$tmp/pause.avant" "$tmp/pause.apres" "$FENETRE_S")
    n=$(grep -vc '^#' "$tmp/memoire")
    printf 'round %d program: first script %d ms; %d processes, PSS %d MiB (%s), pages counted once %s MiB\n' \
      "$t" $((premier - debut)) "$n" $((pss / 1024)) "$(memoire_par_sorte "$tmp/memoire")" "$(mib "$distinct")"
    printf '  playing %.2f %% of a core (X server %.2f %%): %s\n' "$lecture" "$x_lecture" "$detail_lecture"
    printf '  paused  %.2f %% of a core (X server %.2f %%): %s\n' "$pause" "$x_pause" "$detail_pause"
    echo "program $t $((premier - debut)) $((pss / 1024)) $lecture $pause $(mib "$distinct")" >>"$tmp/resultats"
  else
    echo "round $t program: the page made no request within 30 s"
    sed 's/^/    /' "$tmp/programme.out" | tail -5
  fi
  arreter "$cible"; cible=""
  arreter "$fake"; fake=""

  [ -n "$navigateur" ] || continue
  # The same page in a Chromium app window.
  demarrer_fake
  nouvel_env
  debut=$(maintenant_ms)
  "$navigateur" --app="$page" --user-data-dir="$HOME/chromium" \
    --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --window-size=320,520 >/dev/null 2>&1 &
  cible=$!
  if premier=$(node "$ZOLT_BENCH_ICI/sonde.js" "$ADRESSE" 30); then
    sleep "$(awk -v d="$debut" -v m="$(maintenant_ms)" -v s="$DEMARRAGE_S" \
      'BEGIN {r = (d + s * 1000 - m) / 1000; print (r > 0 ? r : 0)}')"
    read -r pss _ distinct <<<"$(releve "$cible" "$tmp/memoire")"
    read -r lecture x_lecture <<<"$(fenetre_cpu "$cible" lecture)"
    n=$(grep -vc '^#' "$tmp/memoire")
    printf 'round %d chromium: first script %d ms; %d processes, PSS %d MiB, pages counted once %s MiB\n' \
      "$t" $((premier - debut)) "$n" $((pss / 1024)) "$(mib "$distinct")"
    printf '  playing %.2f %% of a core (X server %.2f %%)\n' "$lecture" "$x_lecture"
    echo "chromium $t $((premier - debut)) $((pss / 1024)) $lecture - $(mib "$distinct")" >>"$tmp/resultats"
  else
    echo "round $t chromium: the page made no request within 30 s"
  fi
  arreter "$cible"; cible=""
  arreter "$fake"; fake=""
done

[ -s "$tmp/resultats" ] || exit 0
echo
echo "median (min-max) over $TOURS rounds"
awk '
  function median(v, n,   i, j, x) {
    for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function garder(qui, col, val) {
    if (val == "-") return
    n[qui, col]++; v[qui, col, n[qui, col]] = val
  }
  function figure(qui, col,   i, t, lo, hi) {
    if (!n[qui, col]) return ""
    lo = hi = v[qui, col, 1]
    for (i = 1; i <= n[qui, col]; i++) {
      t[i] = v[qui, col, i]; if (t[i] < lo) lo = t[i]; if (t[i] > hi) hi = t[i]
    }
    med[qui, col] = median(t, n[qui, col])
    return sprintf(fmt[col], med[qui, col], lo, hi)
  }
  function rapport(col) {
    if (!n["program", col] || !n["chromium", col] || med["chromium", col] == 0) return "-"
    return sprintf("%.2f", med["program", col] / med["chromium", col])
  }
  BEGIN {
    fmt[3] = "%d ms (%d-%d)"; fmt[4] = "%d MiB (%d-%d)"
    fmt[5] = "%.2f %% (%.2f-%.2f)"; fmt[6] = "%.2f %% (%.2f-%.2f)"
    nom[3] = "start to first script"; but[3] = "<= 0.5"
    nom[4] = "memory, PSS of the tree"; but[4] = "<= 0.5"
    nom[5] = "CPU, zone playing"; but[5] = "<= 0.15, and <= 0.5 %"
    nom[6] = "CPU, zone paused"; but[6] = "<= 0.1 %"
    fmt[7] = "%d MiB (%d-%d)"; nom[7] = "memory, pages counted once"; but[7] = "(steadier than PSS)"
  }
  { for (c = 3; c <= 7; c++) garder($1, c, $c) }
  END {
    printf "%-26s %-24s %-24s %-6s %s\n", "figure", "program", "chromium", "ratio", "goal"
    ordre[1] = 4; ordre[2] = 7; ordre[3] = 5; ordre[4] = 6; ordre[5] = 3
    for (i = 1; i <= 5; i++) {
      c = ordre[i]
      p = figure("program", c); q = figure("chromium", c)
      printf "%-26s %-24s %-24s %-6s %s\n", nom[c], p == "" ? "-" : p, q == "" ? "-" : q, rapport(c), but[c]
    }
  }' "$tmp/resultats"
