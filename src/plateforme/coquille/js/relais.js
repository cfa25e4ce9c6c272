// Runs in the bridge's world: carries the calls that the page's bridge sends as
// DOM events on the top document to the message handler, and the answers back.
// Only strings cross between the worlds.
(function () {
  'use strict';
  var poste = window.webkit.messageHandlers.zolt;
  document.addEventListener('zolt:appel', function (e) {
    if (typeof e.detail !== 'string') return;
    var appel;
    try { appel = JSON.parse(e.detail); } catch (err) { return; }
    function repondre(brut) {
      document.dispatchEvent(new CustomEvent('zolt:reponse',
        { detail: JSON.stringify({ id: appel.id, brut: brut }) }));
    }
    poste.postMessage(JSON.stringify({ cmd: appel.cmd, args: appel.args })).then(repondre,
      function (err) {
        repondre(JSON.stringify({ ok: false, erreur: err && err.message ? err.message : String(err) }));
      });
  });
})();
