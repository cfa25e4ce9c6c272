# Many starts of the real program on a loaded machine, counting the windows full that stay blank.
# Not one of the regular tests (its name does not start with t_): it takes minutes.
#
#   ZOLT_BOUCLE_ESSAIS=150 ZOLT_BOUCLE_CHARGE=6 BUILD_DIR=build bash tests/e2e/run.sh tests/e2e/boucle_full_blanche.sh
#
# Each start has a fresh environment, the fake server's mini view on and the mini mode stored, so
# that the launch makes the single window full at the mini view's address. A start counts once the
# program logs the mode as applied; it is blank when the mini view's page has not said it loaded
# ZOLT_BOUCLE_DELAI seconds (30) after that. ZOLT_BOUCLE_CHARGE busy loops (6) run beside it.
# ZOLT_BOUCLE_AUTRE=path/to/another/zolt-widget: that program is started in turn with the first,
# under the same load, and counted apart (a build before a change, against the one after it).
# Prints one line per program: "programme … essais=N appliques=N blanches=N page_demandee=N".

boucle_route_mini() {
  node -e '
    const page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vue mini</title></head>" +
      "<body><p>vue mini</p><script>addEventListener(\"load\", () => fetch(\"/__mini-chargee\"));</script></body></html>";
    const put = (chemin, corps, methode) => fetch(process.argv[1] + chemin, { method: methode,
      headers: { "content-type": "application/json" }, body: JSON.stringify(corps) });
    put("/__fake/state", { vueMini: { vue_mini: 1 } }, "PUT")
      .then(() => put("/__fake/routes", { path: "/", query: { vue: "mini" }, body: page,
        contentType: "text/html; charset=utf-8" }, "POST"))
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL"
}

# Whether the fake server was asked for the mini view's page.
boucle_page_demandee() {
  curl -s "$FAKE_URL/__fake/requests?path=/" | node -e '
    const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
    process.exit(r.some((q) => q.query && q.query.vue === "mini") ? 0 : 1);'
}

boucle_attendre_requete() {
  node -e '
    fetch(process.argv[1] + "/__fake/wait", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ path: process.argv[2], timeoutMs: process.argv[3] * 1000 }) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL" "$1" "$2"
}

# boucle_un_essai PROGRAM: prints "applique blanche|chargee demandee|non", or "non_applique".
boucle_un_essai() {
  local programme=$1 i applique=non
  curl -s -X DELETE "$FAKE_URL/__fake/requests" >/dev/null
  nouvel_environnement
  reglages_du_widget "{\"server_url\":\"$FAKE_URL\",\"full_mode\":false}"
  lancer "$programme"
  for ((i = 0; i < 600; i++)); do
    journal | grep -q 'unified_window_mode full=false' && { applique=oui; break; }
    kill -0 "$PROG_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$applique" = non ]; then
    echo non_applique
  else
    local etat=blanche demandee=non
    boucle_attendre_requete /__mini-chargee "${ZOLT_BOUCLE_DELAI:-30}" && etat=chargee
    boucle_page_demandee && demandee=oui
    if [ "$etat" = blanche ]; then
      capture "full-blanche-$(basename "$ENV_DIR")"
      cp "$ENV_DIR/erreurs.log" "$ZOLT_E2E_ARTEFACTS/full-blanche-$(basename "$ENV_DIR").log" 2>/dev/null
    fi
    echo "applique $etat $demandee"
  fi
  arreter_programme TERM
}

test_boucle_full_blanche() {
  local essais=${ZOLT_BOUCLE_ESSAIS:-100} charge=${ZOLT_BOUCLE_CHARGE:-6}
  local programmes=("$ZOLT_WIDGET")
  [ -n "${ZOLT_BOUCLE_AUTRE:-}" ] && programmes+=("$ZOLT_BOUCLE_AUTRE")
  boucle_route_mini || return 1
  local boucles=() k
  for ((k = 0; k < charge; k++)); do
    (while :; do :; done) &
    boucles+=($!)
  done
  # Stopped however the loop ends.
  trap 'kill "${boucles[@]}" 2>/dev/null' EXIT
  declare -A n_essais n_appliques n_blanches n_demandees
  local p n r
  for p in "${programmes[@]}"; do n_essais[$p]=0 n_appliques[$p]=0 n_blanches[$p]=0 n_demandees[$p]=0; done
  for ((n = 1; n <= essais; n++)); do
    for p in "${programmes[@]}"; do
      r=$(boucle_un_essai "$p")
      n_essais[$p]=$((n_essais[$p] + 1))
      case "$r" in
        applique*) n_appliques[$p]=$((n_appliques[$p] + 1)) ;;
      esac
      case "$r" in
        "applique blanche"*) n_blanches[$p]=$((n_blanches[$p] + 1)); echo "  run $n of $p: blank ($r)" ;;
      esac
      case "$r" in
        *" oui") n_demandees[$p]=$((n_demandees[$p] + 1)) ;;
      esac
    done
    ((n % 10 == 0)) && echo "  $n runs done"
  done
  for k in "${boucles[@]}"; do kill "$k" 2>/dev/null; done
  wait "${boucles[@]}" 2>/dev/null
  for p in "${programmes[@]}"; do
    echo "programme $p essais=${n_essais[$p]} appliques=${n_appliques[$p]} blanches=${n_blanches[$p]} page_demandee=${n_demandees[$p]}"
    verifier "no blank window full ($p)" egal "${n_blanches[$p]}" 0
  done
}
