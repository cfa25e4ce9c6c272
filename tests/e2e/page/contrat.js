'use strict';
// First script of the page: tells the program at once (start-up benchmark).
if (window.__ZOLT__) window.__ZOLT__.invoke('premier_script').catch(function () {});
window.__contrat = true;
