'use strict';
window.__debut = performance.now();
window.__contrat = true;
