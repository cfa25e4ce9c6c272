'use strict';
// Placeholder until the widget page lands.
document.getElementById('etat').textContent = window.__ZOLT__ ? 'Pont présent' : 'Sans pont';
