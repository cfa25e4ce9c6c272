# A remote page in its own window: every bridge call is refused; the
# navigation handler sees each navigation and can cancel one; new windows are
# refused; a close request can be prevented.

PAGE_DISTANTE='<!DOCTYPE html><html><head><meta charset="UTF-8"><title>distante</title></head><body><p>Serveur</p><script>
(async function () {
  var issue = await window.__ZOLT__.invoke("get_server_url").then(function (v) { return "ok " + v; }, function (e) { return String(e); });
  var ecoute = await window.__ZOLT__.event.listen("ping", function () {}).then(function () { return "ok"; }, function (e) { return String(e); });
  location.href = "/interdit";
  setTimeout(function () { location.href = "/rapport?issue=" + encodeURIComponent(issue) + "&ecoute=" + encodeURIComponent(ecoute); }, 500);
})();
</script></body></html>'

# The report page keeps a link that asks for a new window, and tells the fake server once loaded.
PAGE_RAPPORT='<!DOCTYPE html><html><body><a href="/popup.html" target="_blank" style="position:fixed;left:0;top:0;width:400px;height:200px;display:block;background:#fc0">popup</a>
<script>addEventListener("load", function () { fetch("/rapport-charge"); });</script></body></html>'

# attendre_requete PATH [SECONDS]: waits until the fake server has received a request for PATH.
attendre_requete() {
  node -e '
    fetch(process.argv[1] + "/__fake/wait", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ path: process.argv[2], timeoutMs: process.argv[3] * 1000 }) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL" "$1" "${2:-10}"
}

# Number of requests the fake server recorded for a path.
requetes_recues() {
  node -e '
    fetch(process.argv[1] + "/__fake/requests?path=" + encodeURIComponent(process.argv[2]))
      .then((r) => r.json()).then((j) => console.log((Array.isArray(j) ? j : j.requests || []).length));' \
    "$FAKE_URL" "$1"
}

programmer_page() {
  node -e '
    const routes = [
      { method: "GET", path: "/distante.html", status: 200, contentType: "text/html", body: process.argv[2] },
      { method: "GET", path: "/rapport*", status: 200, contentType: "text/html", body: process.argv[3] },
    ];
    fetch(process.argv[1] + "/__fake/routes", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify(routes) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL" "$PAGE_DISTANTE" "$PAGE_RAPPORT"
}

test_page_distante_refusee_et_navigation() {
  programmer_page || return 1
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  seconde_instance full "$FAKE_URL/distante.html" >/dev/null
  verifier "first load goes through the navigation handler" \
    attendre_ligne "^navigation permise $FAKE_URL/distante.html" 10
  local l
  l=$(attendre_ligne '^navigation permise .*/rapport\?' 15) || return 1
  verifier "remote page refused get_server_url" contient "$l" \
    "issue=commande%20get_server_url%20refus%C3%A9e%20%3A%20les%20permissions%20ne%20l%27autorisent%20pas"
  verifier "remote page refused event listening" contient "$l" "ecoute=commande%20event.listen%20refus"
  verifier "cancelled navigation" attendre_ligne '^navigation refusee .*/interdit' 2
  # A link that asks for a new window, clicked by the user.
  local w x y i
  w=$(attendre_fenetre full 5) || return 1
  read -r _ _ x y <<<"$(geometrie "$w")"
  # Loaded is not yet drawn: a click that found no link yet is given again.
  attendre_requete /rapport-charge 15 || echo "    the report page did not say it loaded" >&2
  for i in 1 2 3; do
    sleep 0.5
    xdotool mousemove $((x + 100)) $((y + 100)) click 1
    attendre_ligne '^nouvelle_fenetre .*/popup.html' 5 >/dev/null 2>&1 && break
  done
  verifier "new window handed to the handler" attendre_ligne '^nouvelle_fenetre .*/popup.html' 1
  capture full-distante
  verifier "the server saw the page load" bash -c "[ $(requetes_recues /distante.html) -ge 1 ]"
  verifier "no request reached /interdit" egal "$(requetes_recues /interdit)" 0
  local n
  n=$(nombre_de_fenetres_a_label)
  verifier "no window besides main and full" egal "$n" 2
}

test_fermeture_empechee() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  seconde_instance full "$FAKE_URL/" >/dev/null
  attendre_ligne '^full_ouverte' 10 >/dev/null || return 1
  local w
  w=$(attendre_fenetre full 10) || return 1
  attendre_affichage "$w" oui 5 || return 1
  verifier "full is decorated" bash -c "! xprop -id $w _MOTIF_WM_HINTS | grep -q '0x2, 0x0, 0x0'"
  demander_fermeture "$w" attendre_ligne '^fermeture_empechee full' 3
  verifier "close request reaches the handler" attendre_ligne '^fermeture_empechee full' 5
  verifier "full hidden, not destroyed" attendre_affichage "$w" non 5
  verifier "full still exists" bash -c "xwininfo -id $w >/dev/null 2>&1"
  seconde_instance etat full >/dev/null
  verifier "the shell reports it hidden" attendre_ligne '^etat full visible=non' 5
  seconde_instance full "$FAKE_URL/" >/dev/null
  verifier "a second window labelled full is refused" \
    attendre_ligne '^full_echec une fenêtre nommée « full » existe déjà' 5
}

PAGE_PLEIN_ECRAN='<!DOCTYPE html><html><body style="margin:0"><button id="b" style="width:100vw;height:100vh">plein écran</button><script>
addEventListener("load", function () { fetch("/pe-charge"); });
document.getElementById("b").onclick = function () {
  var e = document.documentElement;
  (e.requestFullscreen || e.webkitRequestFullscreen).call(e);
};
</script></body></html>'

plein_ecran_wm() {
  etat_wm "$1" | grep -q _NET_WM_STATE_FULLSCREEN
}
pas_plein_ecran_wm() {
  ! plein_ecran_wm "$1"
}

test_plein_ecran_autorise_ou_interdit() {
  node -e '
    fetch(process.argv[1] + "/__fake/routes", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ method: "GET", path: "/pe.html", status: 200, contentType: "text/html", body: process.argv[2] }) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL" "$PAGE_PLEIN_ECRAN" || return 1
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  seconde_instance full "$FAKE_URL/pe.html" >/dev/null
  attendre_ligne '^navigation permise .*/pe.html' 10 >/dev/null || return 1
  local w x y
  w=$(attendre_fenetre full 10) || return 1
  attendre_affichage "$w" oui 5 || return 1
  attendre_requete /pe-charge 15 || echo "    the page did not say it loaded" >&2
  sleep 1
  seconde_instance etat full >/dev/null
  verifier "queries: visible, a current monitor, primary work area in pixels" \
    attendre_ligne '^etat full visible=oui .* plein_ecran=non courant=oui zone=1280x800@1' 5

  seconde_instance plein_ecran full non >/dev/null
  read -r _ _ x y <<<"$(geometrie "$w")"
  xdotool mousemove $((x + 100)) $((y + 100)) click 1
  sleep 1.5
  verifier "forbidden: the page's full-screen request is refused" pas_plein_ecran_wm "$w"

  seconde_instance plein_ecran full oui >/dev/null
  read -r _ _ x y <<<"$(geometrie "$w")"
  xdotool mousemove $((x + 100)) $((y + 100)) click 1
  local i
  for ((i = 0; i < 100; i++)); do plein_ecran_wm "$w" && break; sleep 0.1; done
  verifier "allowed: the page enters full screen" plein_ecran_wm "$w"
  seconde_instance etat full >/dev/null
  verifier "the shell reports full screen" attendre_ligne '^etat full .* plein_ecran=oui' 5

  seconde_instance sortir_plein_ecran full >/dev/null
  for ((i = 0; i < 100; i++)); do plein_ecran_wm "$w" || break; sleep 0.1; done
  verifier "leave full screen" pas_plein_ecran_wm "$w"
}

# "min W H | max W H" from WM_NORMAL_HINTS.
limites() {
  xprop -id "$1" WM_NORMAL_HINTS | awk '/minimum size/{min=$(NF-2) " " $NF} /maximum size/{max=$(NF-2) " " $NF}
    END{print "min " min " | max " max}'
}

test_formes_de_full() {
  demarrer_programme --serveur "$FAKE_URL"
  attendre_ligne '^pret$' 15 >/dev/null || return 1
  seconde_instance full "$FAKE_URL/" >/dev/null
  attendre_ligne '^full_ouverte' 10 >/dev/null || return 1
  local w i
  w=$(attendre_fenetre full 10) || return 1
  attendre_affichage "$w" oui 5 || return 1
  verifier "created at its size, with its minimum" egal "$(geometrie "$w" | cut -d' ' -f1,2)" "1000 700"
  verifier "minimum 900 x 600, no maximum" egal "$(limites "$w")" "min 900 600 | max "

  seconde_instance forme_mini full >/dev/null
  for ((i = 0; i < 100; i++)); do [ "$(geometrie "$w" | cut -d' ' -f1,2)" = "360 140" ] && break; sleep 0.1; done
  verifier "mini: 360 x 140" egal "$(geometrie "$w" | cut -d' ' -f1,2)" "360 140"
  verifier "mini: minimum 320 x 140, maximum 760 x 4000" egal "$(limites "$w")" "min 320 140 | max 760 4000"
  verifier "mini: on top" contient "$(etat_wm "$w")" _NET_WM_STATE_ABOVE
  verifier "mini: out of the task bar" contient "$(etat_wm "$w")" _NET_WM_STATE_SKIP_TASKBAR

  seconde_instance forme_complete full >/dev/null
  for ((i = 0; i < 100; i++)); do [ "$(geometrie "$w" | cut -d' ' -f1,2)" = "1000 700" ] && break; sleep 0.1; done
  verifier "full: 1000 x 700" egal "$(geometrie "$w" | cut -d' ' -f1,2)" "1000 700"
  verifier "full: minimum 900 x 600, no maximum" egal "$(limites "$w")" "min 900 600 | max "
  verifier "full: not on top" bash -c "! xprop -id $w _NET_WM_STATE | grep -q ABOVE"
  verifier "full: in the task bar" bash -c "! xprop -id $w _NET_WM_STATE | grep -q SKIP_TASKBAR"

  seconde_instance position full 40 50 >/dev/null
  local x y
  for ((i = 0; i < 100; i++)); do
    read -r _ _ x y <<<"$(geometrie "$w")"
    [ "$x" -lt 100 ] && break
    sleep 0.1
  done
  # The frame goes to 40, 50; the page sits inside it.
  verifier "moved to 40, 50 ($x, $y)" bash -c "[ $x -ge 40 ] && [ $x -le 60 ] && [ $y -ge 50 ] && [ $y -le 100 ]"
  seconde_instance masquer full >/dev/null
  verifier "hidden on request" attendre_affichage "$w" non 5
}
