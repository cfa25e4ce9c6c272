// The page's volume slider rule (ui/contrat.js) as a table, for both curves: the gain of every
// slider point, the points and ±1/±5 steps of a spread of published gains, and the points the
// page reads back from the gains the shell computes (`gainsDuShell`, per curve, may be null).
// Runs in a bare JavaScriptCore context (the function alone) and under node:
//   node table_volume.js ui/contrat.js ['{"db60":[...],"linear":[...]}']
'use strict';

function tableDuVolume(C, gainsDuShell) {
  var sorties = {};
  ['db60', 'linear'].forEach(function (courbe) {
    var gains = [];
    for (var n = 0; n <= 100; n++) gains.push(C.gainDuCurseur(n, courbe));

    var publies = [0, 1, 1e-6, 1e-4, 2e-4, 0.0316, 0.333, 0.5, 1.5, 55, 100, 150, 1e300];
    for (var i = 0; i <= 1000; i++) publies.push(i / 1000);
    for (var db = 0; db <= 70; db += 0.25) publies.push(Math.pow(10, -db / 20));
    // Every slider point and just around it, where rounding down decides.
    gains.forEach(function (g) {
      publies.push(g, g * (1 - 1e-13), g * (1 + 1e-13), g * (1 - 1e-9), g * (1 + 1e-9));
    });

    var lignes = publies.map(function (g) {
      var p = C.positionDuCurseur(g, courbe);
      var pas = {};
      [-5, -1, 1, 5].forEach(function (d) {
        pas[d] = C.gainDuCurseur(Math.min(Math.max(p + d, 0), 100), courbe);
      });
      return { gain: g, points: p, pas: pas };
    });
    var relus = gainsDuShell ? gainsDuShell[courbe].map(function (g) {
      return C.positionDuCurseur(g, courbe);
    }) : null;
    sorties[courbe] = { gains: gains, lignes: lignes, relus: relus };
  });
  return sorties;
}

if (typeof module === 'object' && module !== null && typeof require === 'function' &&
    require.main === module) {
  var contrat = require(require('path').resolve(process.argv[2]));
  var shell = process.argv[3] ? JSON.parse(process.argv[3]) : null;
  process.stdout.write(JSON.stringify(tableDuVolume(contrat, shell)));
}
