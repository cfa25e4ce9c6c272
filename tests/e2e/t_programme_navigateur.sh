# The real program's window full and the user's browser: a page of the server
# cannot open the browser by its frames or its scripts; a click of the user on a
# link of another origin opens it once, and so does a click that asks for new
# windows, however many. The browser is a stand-in: a desktop entry set as the
# handler of http and https that records each launch.

source "$(dirname "${BASH_SOURCE[0]}")/sni.sh"

# The server's page, on http://localhost:8888: a link, a frame of its own, a
# frame of another origin (the same server by its numeric address) and a loop
# of scripted navigations to that other origin.
PAGE_SERVEUR='<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Serveur</title></head><body>
<a href="http://127.0.0.1:8888/externe.html" style="position:fixed;left:0;top:0;width:400px;height:200px;display:block;background:#fc0">externe</a>
<iframe src="/cadre-propre.html" style="position:fixed;left:0;top:220px"></iframe>
<iframe src="http://127.0.0.1:8888/cadre-autre.html" style="position:fixed;left:0;top:400px"></iframe>
<script>
var n = 0;
var boucle = setInterval(function () {
  location.href = "http://127.0.0.1:8888/boucle?" + n;
  if (++n >= 50) clearInterval(boucle);
}, 20);
</script></body></html>'

# PATH as one argument of a desktop entry's Exec key, whatever it holds: between double quotes,
# with the characters reserved there escaped, each backslash doubled for the key file, % as %%.
argument_exec() {  # PATH
  local s=$1
  s=${s//\\/\\\\\\\\}
  s=${s//\"/\\\\\"}
  s=${s//\`/\\\\\`}
  s=${s//\$/\\\\\$}
  s=${s//%/%%}
  printf '"%s"' "$s"
}

navigateur_de_remplacement() {
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  LANCEMENTS=$ENV_DIR/lancements.txt
  : >"$LANCEMENTS"
  # The stand-in writes beside itself: no path in its text.
  printf '#!/bin/sh\necho "$1" >>"${0%%/*}/lancements.txt"\n' >"$ENV_DIR/navigateur.sh"
  chmod +x "$ENV_DIR/navigateur.sh"
  printf '[Desktop Entry]\nType=Application\nName=Navigateur d essai\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n' \
    "$(argument_exec "$ENV_DIR/navigateur.sh")" >"$XDG_DATA_HOME/applications/navigateur-essai.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=navigateur-essai.desktop\nx-scheme-handler/https=navigateur-essai.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"
}

# programmer_routes ROUTES TEXT...: the fake server's routes, a JavaScript expression in which
# a[0], a[1]... are the texts that follow.
programmer_routes() {
  node -e '
    const a = process.argv.slice(2);
    fetch("http://127.0.0.1:8888/__fake/routes", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify(eval(process.argv[1])) }).then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' \
    "$@"
}

# Starts the real program with the recording browser and shows full, as FULL.
demarrer_full() {
  demarrer_veilleur || return 1
  nouvel_environnement
  navigateur_de_remplacement
  lancer "$ZOLT_WIDGET" --session
  attendre_item || echo "  FAIL the indicator did not register" >&2
  cliquer_dbus "Fenêtre complète"
  FULL=$(attendre_fenetre full 20) || { echo "  FAIL no window full"; return 1; }
  verifier "full shows the server's page" attendre_affichage "$FULL" oui 10
}

lancements() {
  wc -l <"$LANCEMENTS"
}

# attendre_lancements N: waits until the browser was launched N times or more, then 1.5 s
# more for any launch that would go beyond.
attendre_lancements() {
  local i
  for i in $(seq 100); do [ "$(lancements)" -ge "$1" ] && break; sleep 0.1; done
  sleep 1.5
}

nombre_de_requetes() {
  curl -s "http://127.0.0.1:8888/__fake/requests?path=$1" |
    node -e 'console.log(JSON.parse(require("fs").readFileSync(0, "utf8")).length)'
}

test_la_page_ne_pilote_pas_le_navigateur() {
  demarrer_fake_8888
  node -e '
    fetch("http://127.0.0.1:8888/__fake/routes", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify([
        { path: "/", contentType: "text/html; charset=utf-8", body: process.argv[1] },
        { path: "/cadre-propre.html", contentType: "text/html",
          body: "<a href=\"http://127.0.0.1:8888/depuis-cadre.html\" style=\"display:block;width:280px;height:130px;background:#0cf\">cadre propre</a>" },
        { path: "/cadre-autre.html", contentType: "text/html", body: "<p>cadre autre</p>" },
      ]) }).then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$PAGE_SERVEUR" || return 1

  demarrer_full || { arreter_veilleur; arreter_fake_8888; return 1; }
  local w=$FULL

  local i
  for i in $(seq 100); do [ "$(nombre_de_requetes /cadre-propre.html)" -ge 1 ] && break; sleep 0.1; done
  verifier "the frame of the server's own origin loads" bash -c "[ $(nombre_de_requetes /cadre-propre.html) -ge 1 ]"
  verifier "the frame of another origin is refused and logged" \
    attendre_journal 'navigation_refusee url=http://127.0.0.1:8888/cadre-autre.html' 10
  verifier "the scripted loop is refused and logged" \
    attendre_journal 'navigation_refusee url=http://127.0.0.1:8888/boucle\?49' 10
  sleep 1
  verifier "neither reached the other origin" egal \
    "$(nombre_de_requetes /cadre-autre.html) $(nombre_de_requetes /boucle)" "0 0"
  verifier "no browser launched by the page" egal "$(wc -l <"$LANCEMENTS")" 0

  # A click in the frame of the server's own origin, on a link of another origin.
  local x y
  read -r _ _ x y <<<"$(geometrie "$w")"
  xdotool mousemove $((x + 100)) $((y + 300)) click 1
  verifier "a frame's navigation is refused and logged, even clicked" \
    attendre_journal 'navigation_refusee url=http://127.0.0.1:8888/depuis-cadre.html' 10
  verifier "and launches no browser" egal "$(wc -l <"$LANCEMENTS")" 0

  sleep 1
  xdotool mousemove $((x + 100)) $((y + 100)) click 1
  for i in $(seq 100); do [ -s "$LANCEMENTS" ] && break; sleep 0.1; done
  sleep 1.5
  verifier "the user's click launches the browser exactly once" egal "$(cat "$LANCEMENTS")" \
    "http://127.0.0.1:8888/externe.html"
  verifier "the link was not loaded in full" egal "$(nombre_de_requetes /externe.html)" 0
  capture programme-navigateur

  arreter_programme TERM
  arreter_veilleur
  arreter_fake_8888
}

# The server's page: a button whose click asks twenty times for a new window of
# another origin, a link to a new window of the server's own origin, and a frame
# of its own with a button like the first.
PAGE_FENETRES='<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Serveur</title></head><body>
<div id="vingt" style="position:fixed;left:0;top:0;width:400px;height:150px;background:#fc0">vingt</div>
<a href="/lien-nouvelle.html" target="_blank" style="position:fixed;left:0;top:170px;width:400px;height:150px;display:block;background:#0cf">lien</a>
<iframe src="/cadre-fenetres.html" style="position:fixed;left:0;top:340px;width:440px;height:180px;border:0"></iframe>
<script>
document.getElementById("vingt").onclick = function () {
  for (var i = 0; i < 20; i++) window.open("http://127.0.0.1:8888/page-" + i + ".html");
};
addEventListener("load", function () { fetch("/fenetres-chargee"); });
</script></body></html>'
CADRE_FENETRES='<!DOCTYPE html><html><body style="margin:0">
<div id="vingt" style="width:400px;height:150px;background:#c0f">cadre</div>
<script>
document.getElementById("vingt").onclick = function () {
  for (var i = 0; i < 20; i++) window.open("http://127.0.0.1:8888/cadre-" + i + ".html");
};
</script></body></html>'

test_un_clic_ouvre_un_seul_onglet() {
  demarrer_fake_8888
  programmer_routes '[
    { path: "/", contentType: "text/html; charset=utf-8", body: a[0] },
    { path: "/cadre-fenetres.html", contentType: "text/html", body: a[1] },
  ]' "$PAGE_FENETRES" "$CADRE_FENETRES" || return 1
  local w x y n i
  demarrer_full || { arreter_veilleur; arreter_fake_8888; return 1; }
  w=$FULL
  for i in $(seq 150); do [ "$(nombre_de_requetes /fenetres-chargee)" -ge 1 ] && break; sleep 0.1; done
  read -r _ _ x y <<<"$(geometrie "$w")"

  # Loaded is not yet drawn: a click that found no button yet is given again, seconds later.
  for i in 1 2 3; do
    sleep 0.5
    xdotool mousemove $((x + 100)) $((y + 75)) click 1
    for _ in $(seq 50); do [ -s "$LANCEMENTS" ] && break; sleep 0.1; done
    [ -s "$LANCEMENTS" ] && break
  done
  attendre_lancements 1
  verifier "one click that opens twenty windows launches the browser once" egal \
    "$(cat "$LANCEMENTS")" "http://127.0.0.1:8888/page-0.html"
  verifier "the others are refused and logged" \
    attendre_journal 'nouvelle_fenetre_refusee url=http://127.0.0.1:8888/page-19.html' 10

  # Five clicks in 1.2 s on a link to a new window: at most one launch a second.
  sleep 1
  n=$(lancements)
  xdotool mousemove $((x + 100)) $((y + 245)) click --repeat 5 --delay 300 1
  attendre_lancements $((n + 1))
  verifier "five quick clicks on a link to a new window launch the browser once or twice" \
    bash -c "[ $(($(lancements) - n)) -ge 1 ] && [ $(($(lancements) - n)) -le 2 ]"
  verifier "with the server's own page" contient "$(tail -n1 "$LANCEMENTS")" \
    "http://localhost:8888/lien-nouvelle.html"

  # The same twenty from a frame of the server's own origin.
  sleep 1
  n=$(lancements)
  xdotool mousemove $((x + 100)) $((y + 415)) click 1
  attendre_lancements $((n + 1))
  verifier "one click in a frame that opens twenty windows launches the browser once" egal \
    "$(tail -n +$((n + 1)) "$LANCEMENTS")" "http://127.0.0.1:8888/cadre-0.html"
  verifier "no window besides main and full" egal "$(nombre_de_fenetres_a_label)" 2
  capture programme-navigateur-fenetres

  arreter_programme TERM
  arreter_veilleur
  arreter_fake_8888
}
