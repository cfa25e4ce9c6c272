# The page of main comes from the embedded scheme, under the content security
# policy: its listed scripts run, an inline script does not; the bridge carries
# commands both ways, refuses operations the window is not granted, and the page
# reaches the server over http and ws.

rapport_main() {
  attendre_ligne '^rapport main \{"auDessus' 20 | sed 's/^rapport main //'
}

test_page_embarquee_et_pont() {
  demarrer_programme --serveur "$FAKE_URL"
  local r
  r=$(rapport_main) || return 1
  verifier "served from zolt://localhost" egal "$(champ url <<<"$r")" '"zolt://localhost/index.html"'
  verifier "bridge present before the page's scripts" egal "$(champ pont <<<"$r")" true
  verifier "opener group added to the bridge" egal "$(champ ouvreur <<<"$r")" true
  verifier "hashed script ran" egal "$(champ contrat <<<"$r")" true
  verifier "inline script without a hash did not run" egal "$(champ enLigne <<<"$r")" false
  verifier "command round trip" egal "$(champ echo.ok <<<"$r")" '{"a":1,"b":"é"}'
  verifier "command error text" egal "$(champ echec.erreur <<<"$r")" '"échec voulu"'
  verifier "unknown command rejected by the dispatcher" \
    egal "$(champ inconnue.erreur <<<"$r")" '"commande inconnue : nexiste_pas"'
  verifier "a dispatcher that throws fails the call only" \
    egal "$(champ exception.erreur <<<"$r")" '"exception du distributeur"'
  verifier "always-on-top refused to main" contient "$(champ auDessus.erreur <<<"$r")" \
    "window.setAlwaysOnTop refusée : les permissions ne l'autorisent pas"
  verifier "close refused to main" contient "$(champ fermer.erreur <<<"$r")" "window.close refusée"
  verifier "opener granted to nobody" contient "$(champ ouvrirUrl.erreur <<<"$r")" "opener.openUrl refusée"
  verifier "granted query answers" egal "$(champ visible.ok <<<"$r")" false
  verifier "fetch to the server from the page" egal "$(champ fetch <<<"$r")" 200
  verifier "WebSocket to the server from the page" egal "$(champ ws <<<"$r")" '"ouvert"'
  verifier "the browser opener was not used" bash -c '! grep -q "^ouvrir " "$1"' _ "$SORTIE"

  seconde_instance emettre ping '{"n":1}' >/dev/null
  verifier "event reaches the listening page" \
    attendre_ligne '^rapport main \{"recu":\{"event":"ping","payload":\{"n":1\}\}\}' 5
}

test_script_dans_la_page() {
  demarrer_programme --serveur "$FAKE_URL"
  rapport_main >/dev/null || return 1
  seconde_instance script main 'window.__ZOLT__.invoke("rapport", {depuis: "script"})' >/dev/null
  verifier "a script runs in the page" attendre_ligne '^script main ok$' 5
  verifier "with the page's bridge" attendre_ligne '^rapport main \{"depuis":"script"\}' 5
  seconde_instance script main 'throw new Error("cassé")' >/dev/null
  verifier "a script that throws gives an error" attendre_ligne '^script main erreur .*cassé' 5
}

CADRE='<!DOCTYPE html><html><body><script>
var r = {};
r.gestionnaire = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zolt);
try {
  top.document.dispatchEvent(new CustomEvent("zolt:appel", { detail: JSON.stringify({ id: 1, cmd: "rapport", args: { intrus: true } }) }));
  r.haut = "atteint";
} catch (e) { r.haut = "bloque"; }
r.pont = typeof window.__ZOLT__;
fetch("/cadre-rapport?" + encodeURIComponent(JSON.stringify(r)));
</script></body></html>'

test_un_cadre_distant_dans_la_page_n_atteint_pas_la_coquille() {
  node -e '
    fetch(process.argv[1] + "/__fake/routes", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ method: "GET", path: "/cadre.html", status: 200, contentType: "text/html", body: process.argv[2] }) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$FAKE_URL" "$CADRE" || return 1
  demarrer_programme --serveur "$FAKE_URL"
  rapport_main >/dev/null || return 1
  local q="" i
  for ((i = 0; i < 50; i++)); do
    q=$(node -e '
      fetch(process.argv[1] + "/__fake/requests?path=/cadre-rapport").then((r) => r.json()).then((j) => {
        const l = Array.isArray(j) ? j : j.requests || [];
        if (l.length) console.log(decodeURIComponent(l[0].rawQuery || ""));
      });' "$FAKE_URL")
    [ -n "$q" ] && break
    sleep 0.2
  done
  verifier "the frame ran and reported" contient "$q" '"pont"'
  verifier "no message handler in the frame" contient "$q" '"gestionnaire":"undefined"'
  verifier "no bridge in the frame" contient "$q" '"pont":"undefined"'
  verifier "the top document is out of its reach" contient "$q" '"haut":"bloque"'
  sleep 0.5
  verifier "nothing reached the dispatcher" bash -c '! grep -q intrus "$1"' _ "$SORTIE"
}
