'use strict';
// Exercises the bridge from an embedded page and reports what it saw.
(async function () {
  const Z = window.__ZOLT__;
  const r = { pont: !!Z, enLigne: !!window.__enLigne, contrat: !!window.__contrat,
              ouvreur: !!(Z && Z.opener), url: location.href };
  const issue = (p) => p.then((v) => ({ ok: v }), (e) => ({ erreur: e }));
  r.echo = await issue(Z.invoke('echo', { a: 1, b: 'é' }));
  r.echec = await issue(Z.invoke('echec'));
  r.inconnue = await issue(Z.invoke('nexiste_pas'));
  r.exception = await issue(Z.invoke('exception'));
  r.auDessus = await issue(Z.window.setAlwaysOnTop(false));
  r.fermer = await issue(Z.window.close());
  r.ouvrirUrl = await issue(Z.opener.openUrl('http://127.0.0.1/'));
  r.visible = await issue(Z.window.isVisible());
  r.nom = await issue(Z.app.name());
  const base = (await issue(Z.invoke('get_server_url'))).ok;
  r.fetch = await fetch(base + '/api/v1/zones').then((x) => x.status, (e) => 'erreur ' + e);
  r.ws = await new Promise((fin) => {
    setTimeout(() => fin('delai'), 3000);
    try {
      const ws = new WebSocket(base.replace(/^http/, 'ws') + '/ws');
      ws.onopen = () => { ws.close(); fin('ouvert'); };
      ws.onerror = () => fin('erreur');
    } catch (e) { fin('erreur ' + e); }
  });
  await Z.event.listen('ping', (e) => Z.invoke('rapport', { recu: e }));
  // A frame from the server inside the page: it must not reach the shell.
  const cadre = document.createElement('iframe');
  cadre.src = base + '/cadre.html';
  cadre.style.display = 'none';
  document.body.appendChild(cadre);
  document.getElementById('journal').textContent = JSON.stringify(r, null, 1);
  await Z.invoke('rapport', r);
})();
