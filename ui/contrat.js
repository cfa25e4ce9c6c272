'use strict';
// Placeholder until the widget page lands.
(function (racine) { racine.ZoltContrat = {}; })(typeof self !== 'undefined' ? self : this);
