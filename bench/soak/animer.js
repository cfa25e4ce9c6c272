'use strict';
// The busy scenario of the soak: drives the fake server as a server with a busy
// zone 1 would, until it is stopped.
//   node animer.js BASE_URL
// - a track change every 2 to 3 s, each with a cover of its own: a new file name
//   and new PNG bytes (a route of the fake answers that name with them);
// - the socket closed every ~30 s, in turn with a close frame and with a reset;
// - a volume change every ~45 s;
// - a pause every ~60 s, resumed 5 s later;
// - the zone list changed every ~90 s (a fourth zone comes and goes, zone 2 is renamed);
// - zone 1 gone for 4 s every ~5 min.
// ZOLT_SOAK_SANS=LIST (comma-separated) leaves changes out, to see which one feeds
// a growth: pistes (no track change), pochettes (tracks change, one cover for all),
// socket, volume, pauses, zones (the list), absences (zone 1 never goes).
// Each change goes through the fake as the real server's would: the model first
// (so the page's refresh agrees), then the event on the socket. One change at a
// time: they all rewrite the zone list. Prints one line a minute with the counts,
// among them the loads of the widget page (chargements: the first, then each new one).
const { makePng } = require('../../tests/fake-server/server.js');

const base = process.argv[2] || 'http://127.0.0.1:8888';
const sans = new Set((process.env.ZOLT_SOAK_SANS || '').split(',').map((x) => x.trim()).filter(Boolean));
const POCHETTE = '/api/v1/library/artwork/';

async function appel(methode, chemin, corps) {
  const r = await fetch(base + chemin, {
    method: methode,
    headers: corps === undefined ? {} : { 'Content-Type': 'application/json' },
    body: corps === undefined ? undefined : JSON.stringify(corps),
  });
  const texte = await r.text();
  if (!r.ok) throw new Error(`${methode} ${chemin}: ${r.status} ${texte}`);
  return texte ? JSON.parse(texte) : null;
}

// --- a PNG per cover: 32x32, two colours drawn from its number ----------------
function png(numero) {
  const a = [(numero * 37) & 255, (numero * 91) & 255, (numero * 13 + 80) & 255];
  const b = [255 - a[0], 255 - a[1], (numero >> 8) & 255];
  return makePng(32, a, b, 4);
}

// --- the changes ---------------------------------------------------------------
const compte = { pistes: 0, fermetures: 0, coupures: 0, volumes: 0, pauses: 0, listes: 0, absences: 0, chargements: 0, erreurs: 0 };
let zone1 = null; // zone 1 while it is gone from the list
let enPause = false; // no track starts while zone 1 is paused
let numero = 0;
let quatrieme = false;

async function zones() {
  return (await appel('GET', '/__fake/state')).zones;
}
async function ecrireZones(z) {
  await appel('PUT', '/__fake/state', { zones: z });
}

async function changerDePiste() {
  if (enPause) return;
  numero += 1;
  const nom = sans.has('pochettes') ? 'soak-0.png' : `soak-${numero}.png`;
  if (!sans.has('pochettes')) {
    // Only the newest cover's route is kept: the fake would otherwise keep them all.
    await appel('DELETE', '/__fake/routes');
    await appel('POST', '/__fake/routes', {
      path: POCHETTE + nom,
      bodyBase64: png(numero).toString('base64'),
      contentType: 'image/png',
      headers: { 'Cache-Control': 'max-age=3600' },
    });
  }
  const piste = {
    track_id: 100000 + numero,
    title: `Piste ${numero}`,
    artist_name: `Artiste ${numero % 97}`,
    album_title: `Album ${numero % 31}`,
    duration_ms: 180000 + (numero % 120) * 1000,
    cover_path: nom,
  };
  if (zone1) {
    zone1.now_playing = piste;
    zone1.position_ms = 0;
    return;
  }
  const z = await zones();
  const un = z.find((x) => x.zone_id === 1);
  if (!un) return;
  un.now_playing = piste;
  un.position_ms = 0;
  un.state = 'playing';
  await ecrireZones(z);
  await appel('POST', '/__fake/ws/send', { type: 'playback.track_changed', data: { zone_id: 1, now_playing: piste } });
  compte.pistes += 1;
}

let parFermeture = true;
async function couperLaSocket() {
  if (parFermeture) {
    await appel('POST', '/__fake/ws/close', { code: 1001, reason: 'soak' });
    compte.fermetures += 1;
  } else {
    await appel('POST', '/__fake/ws/reset');
    compte.coupures += 1;
  }
  parFermeture = !parFermeture;
}

let volumeHaut = false;
async function changerLeVolume() {
  if (zone1) return;
  volumeHaut = !volumeHaut;
  await appel('PUT', '/api/v1/zones/1/volume', { volume: volumeHaut ? 0.62 : 0.41 });
  compte.volumes += 1;
}

async function mettreEnPause() {
  if (zone1) return;
  await appel('POST', '/api/v1/zones/1/pause');
  enPause = true;
  compte.pauses += 1;
  setTimeout(() => file(async () => {
    enPause = false;
    if (!zone1) await appel('POST', '/api/v1/zones/1/resume');
  }), 5000);
}

async function changerLaListe() {
  const z = await zones();
  quatrieme = !quatrieme;
  const sans = z.filter((x) => x.zone_id !== 4);
  if (quatrieme) sans.push({ zone_id: 4, name: 'Terrasse', state: 'stopped', position_ms: 0, volume: 0.2, volume_curve: 'linear', now_playing: null });
  for (const x of sans) if (x.zone_id === 2) x.name = quatrieme ? 'Cuisine (2)' : 'Cuisine';
  await ecrireZones(sans);
  compte.listes += 1;
}

async function oterLaZone1() {
  const z = await zones();
  const i = z.findIndex((x) => x.zone_id === 1);
  if (i < 0) return;
  zone1 = z.splice(i, 1)[0];
  await ecrireZones(z);
  compte.absences += 1;
  setTimeout(() => file(async () => {
    const revenue = zone1;
    zone1 = null;
    const apres = await zones();
    apres.unshift(revenue);
    await ecrireZones(apres);
  }), 4000);
}

// One change at a time.
let queue = Promise.resolve();
function file(f) {
  queue = queue.then(f).catch((e) => {
    compte.erreurs += 1;
    if (compte.erreurs <= 5) console.error(`animer: ${e.message}`);
  });
  return queue;
}

function tousLes(minMs, maxMs, f) {
  const suivant = () => setTimeout(() => {
    file(f);
    suivant();
  }, minMs + Math.random() * (maxMs - minMs));
  suivant();
}

(async () => {
  if (!sans.has('pistes')) tousLes(2000, 3000, changerDePiste);
  if (!sans.has('socket')) tousLes(28000, 32000, couperLaSocket);
  if (!sans.has('volume')) tousLes(42000, 48000, changerLeVolume);
  if (!sans.has('pauses')) tousLes(57000, 63000, mettreEnPause);
  if (!sans.has('zones')) tousLes(85000, 95000, changerLaListe);
  if (!sans.has('absences')) tousLes(290000, 310000, oterLaZone1);
  if (sans.size) console.log(`animer: without ${[...sans].join(', ')}`);
  // The fake records every request: forgotten now and then, it stays small. Before, the loads of
  // the widget page are counted: one zone list read from its own origin each.
  setInterval(() => file(async () => {
    const lues = await appel('GET', '/__fake/requests?path=/api/v1/zones');
    compte.chargements += lues.filter((r) => String(r.headers.origin).startsWith('zolt:')).length;
    await appel('DELETE', '/__fake/requests');
  }), 60000);
  setInterval(() => console.log(`animer: ${JSON.stringify(compte)}`), 60000);
})();
process.on('SIGTERM', () => process.exit(0));
