// Opener extension: adds the opener group to the bridge when it exists.
(function () {
  'use strict';
  var pont = window.__ZOLT__;
  if (!pont || pont.opener) return;
  pont.opener = Object.freeze({
    openUrl: function (url, avec) { return pont.invoke('opener.openUrl', { url: String(url), with: avec === undefined ? null : avec }); },
    openPath: function (chemin, avec) { return pont.invoke('opener.openPath', { path: String(chemin), with: avec === undefined ? null : avec }); },
    revealItemInDir: function (chemins) { return pont.invoke('opener.revealItemInDir', { paths: [].concat(chemins).map(String) }); }
  });
})();
