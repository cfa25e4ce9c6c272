'use strict';
// Screenshots of the page's four visual states at 320 x 520, against the fake
// Zolt server: player, searching, settings (with the shell's option and two
// servers found), offline. Usage: node tests/page/captures.js [folder]
const fs = require('node:fs');
const path = require('node:path');
const { demarrer } = require('./harness.js');

async function main() {
  const dossier = path.resolve(process.argv[2] || path.join(require('node:os').tmpdir(), 'zolt-captures'));
  fs.mkdirSync(dossier, { recursive: true });
  const h = await demarrer();
  try {
    const pret = (page) => page.waitForFunction(() => document.getElementById('track-title').textContent !== '—');
    const capture = async (page, nom) => {
      const fichier = path.join(dossier, `${nom}.png`);
      await page.mouse.move(319, 519);
      await page.screenshot({ path: fichier });
      console.log(fichier);
    };

    const lecteur = await h.ouvrir();
    await pret(lecteur);
    await lecteur.waitForFunction(() => document.getElementById('cover-art').complete);
    await capture(lecteur, '1-lecteur');

    await lecteur.fill('#search-input', 'blue');
    await lecteur.waitForFunction(() => document.querySelectorAll('.search-source').length === 3);
    await lecteur.press('#search-input', 'ArrowDown');
    await lecteur.press('#search-input', 'ArrowDown');
    await lecteur.waitForTimeout(300);
    await capture(lecteur, '2-recherche');

    const reglages = await h.ouvrir({
      pont: {
        get_demarrer_serveur_local: { valeur: true },
        decouvrir_serveurs: {
          valeur: [
            { nom: 'Salon de Marc', url: h.faux.url, hote: 'marc.local', version: '2.1', cle: 'a' },
            { nom: 'Studio (un nom de serveur bien trop long pour tenir sur une ligne)', url: 'http://192.0.2.7:8888', hote: 'studio.local', version: '2.0.3', cle: 'b' },
          ],
        },
      },
    });
    await pret(reglages);
    await reglages.click('#btn-settings');
    await reglages.click('#btn-rechercher-serveurs');
    await reglages.waitForSelector('.serveur');
    await reglages.waitForFunction(() => document.getElementById('option-demarrage').style.display === '');
    await capture(reglages, '3-reglages');

    // The server goes away after the track was shown: the next refresh says so.
    const horsLigne = await h.ouvrir({ horloge: true });
    await pret(horsLigne);
    await h.faux.route({ path: '/api/v1/widget/data', status: 503, body: 'arrêté' });
    await horsLigne.clock.runFor(10000);
    await horsLigne.waitForFunction(() => document.getElementById('server-label').textContent === 'Déconnecté');
    await capture(horsLigne, '4-hors-ligne');
  } finally {
    await h.arreter();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
