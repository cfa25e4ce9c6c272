'use strict';
// The widget page in headless Chromium against the fake Zolt server, with and
// without the shell's bridge.
const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const C = require('../../ui/contrat.js');
const { demarrer } = require('./harness.js');
const { start: demarrerFaux } = require('../fake-server');

let h;
let faux;
const pages = [];

before(async () => {
  h = await demarrer();
  faux = h.faux;
});
after(async () => {
  if (h) await h.arreter();
});
beforeEach(async () => {
  while (pages.length) await pages.pop().context().close();
  // A test that failed while the fake was down must not take the next ones with it.
  await faux.up();
  await faux.reset();
});

async function ouvrir(opts) {
  const page = await h.ouvrir(opts);
  pages.push(page);
  return page;
}

const texte = (page, sel) => page.$eval(sel, (el) => el.textContent);
const attendreTexte = (page, sel, attendu, timeout = 5000) =>
  page.waitForFunction(([s, t]) => {
    const el = document.querySelector(s);
    return el && el.textContent === t;
  }, [sel, attendu], { timeout });
// The page's console reaches the test on its own channel, maybe after the answer of a check
// that came later in the page: wait for the line rather than read the journal once.
async function attendreJournal(page, motif) {
  for (let i = 0; i < 50 && !motif.test(page.journal.join('\n')); i++) await page.waitForTimeout(100);
  assert.match(page.journal.join('\n'), motif);
}
const appels = (page, cmd) => page.evaluate((c) => window.__appels.filter((a) => !c || a.cmd === c), cmd);
const visible = (page, sel) => page.$eval(sel, (el) => el.offsetParent !== null);
const icone = (page) => page.evaluate(() => ({
  play: getComputedStyle(document.getElementById('icon-play')).display,
  pause: getComputedStyle(document.getElementById('icon-pause')).display,
}));
const EN_LECTURE = { play: 'none', pause: 'block' };
const EN_PAUSE = { play: 'block', pause: 'none' };

// Pauses the page's clock a moment from now. On a busy machine the page's time can pass the
// chosen instant before the pause arrives; then a later instant is chosen.
async function arreterLHorloge(page) {
  for (let essai = 1; ; essai++) {
    const t = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(t + 50);
      return;
    } catch (e) {
      if (essai === 5 || !/to the past/.test(e.message)) throw e;
    }
  }
}

// Runs the page's clock one refresh period at a time until `fait()` holds. The page reads an
// answer a moment after the fake has sent it, and gives up a refresh still waiting when the
// next period comes: each period leaves the last refresh time to be answered.
async function periodesJusqua(page, fait) {
  for (let periode = 1; ; periode++) {
    await page.clock.runFor(10000);
    for (let i = 0; i < 20; i++) {
      if (await fait()) return;
      await page.waitForTimeout(100);
    }
    if (periode === 10) assert.fail('still not there after ten refresh periods');
  }
}

// The title comes with the widget data; the zone menu, and with it the zone's volume curve,
// with the zone list answered after it.
async function pretSur(page, titre = 'So What') {
  await attendreTexte(page, '#track-title', titre);
  await page.waitForFunction(() => document.querySelector('#zone-select option') !== null);
  await faux.waitFor({ wsClients: 1 });
}

// The page's requests to one path, in the order sent, as noted in its clock (opts.requetes).
const notees = (page, chemin) => page.evaluate((c) => window.__requetes.filter((r) => new URL(r.url).pathname === c), chemin);
const avancerJusqua = async (page, t) => page.clock.runFor(t - (await page.evaluate(() => Date.now())));

// Holds the page's requests that `filtre` (a URL predicate) matches until `liberer()`: an
// order of answers that no load of the machine can change. `nombre()` counts those held;
// `liberer(fin)` ends them with `fin(route)` (by default they go on to the server).
async function retenir(page, filtre) {
  const retenues = [];
  let libre = false;
  await page.route(filtre, (route) => (libre ? route.continue() : retenues.push(route)));
  return {
    nombre: () => retenues.length,
    async liberer(fin = (r) => r.continue()) {
      libre = true;
      // A request the page aborted meanwhile cannot go on.
      for (const r of retenues.splice(0)) await fin(r).catch(() => {});
    },
  };
}
const recherche = (source, q) => (u) =>
  u.pathname === '/api/v1/search' && (!source || u.searchParams.get('sources') === source) && (!q || u.searchParams.get('q') === q);
// Every source answered: three blocks, none of them a pending library.
const toutesLesSources = () => document.querySelectorAll('.search-source').length === 3 && !document.querySelector('.search-empty');

// The settings panel opened and an address typed in its field, not yet connected.
async function taperAdresse(page, adresse) {
  await page.click('#btn-settings');
  await page.fill('#server-url', adresse);
}

async function taper(page, q) {
  await page.fill('#search-input', q);
}

const sources = (page) => page.$$eval('#search-results .search-source', (els) => els.map((e) => e.textContent));
const lignes = (page) => page.$$eval('#search-results .nav', (els) => els.map((e) => e.dataset.cle));

describe('without a bridge', () => {
  test('loads the playing zone, its track, volume and zone menu, and subscribes to live events', async () => {
    const page = await ouvrir();
    await pretSur(page);
    assert.equal(await texte(page, '#track-artist'), 'Miles Davis — Kind of Blue');
    assert.equal(await texte(page, '#time-total'), '9:22');
    assert.match(await texte(page, '#time-current'), /^1:2[3-9]$/);
    assert.deepEqual(await icone(page), EN_LECTURE);
    // Salon is a db60 zone at gain 0.5.
    assert.equal(await page.inputValue('#volume-slider'), '89');
    assert.equal(await texte(page, '#volume-value'), '89');
    assert.deepEqual(
      await page.$$eval('#zone-select option', (os) => os.map((o) => [o.value, o.textContent, o.selected])),
      [['1', 'Salon', true], ['2', 'Cuisine', false], ['3', 'Bureau', false]]
    );
    assert.equal(await page.$eval('#cover-art', (i) => i.className), 'loaded');
    assert.equal(await page.$eval('#cover-art', (i) => i.src), faux.url + '/api/v1/library/artwork/a1b2c3d4e5f60718.jpg');
    assert.equal(await visible(page, '#cover-placeholder'), false);
    assert.equal(await texte(page, '#server-label'), 'Connecté');
    assert.equal(await page.$eval('#option-demarrage', (e) => e.style.display), 'none');

    const ws = await faux.ws();
    assert.deepEqual(ws.received.map((m) => m.text), ['{"subscribe":["playback.*","zone.*"]}']);
    // The close and expand buttons do nothing outside the shell, without error.
    await page.click('#btn-close');
    await page.click('#btn-expand');
    await page.waitForTimeout(100);
    assert.deepEqual(page.journal.filter((l) => l.startsWith('pageerror') || /Content Security Policy/i.test(l)), []);
    // Nothing but loopback was asked for.
    assert.deepEqual(page.demandes.filter((u) => !/^https?:\/\/(127\.0\.0\.1|localhost)[:/]/.test(u)), []);
  });

  test('long texts stay on one line', async () => {
    const long = 'Une piste au titre vraiment beaucoup trop long pour la fenêtre '.repeat(3);
    await faux.setState({
      zones: [{ zone_id: 1, name: 'Une zone au nom interminable qui déborde du menu '.repeat(2), state: 'playing', position_ms: 0, volume: 0.5, volume_curve: 'linear', now_playing: { track_id: 1, title: long, artist_name: long, album_title: long, duration_ms: 1000 } }],
    });
    const page = await ouvrir();
    await pretSur(page, long);
    const boites = await page.evaluate(() => ['track-title', 'track-artist', 'zone-select'].map((id) => {
      const el = document.getElementById(id);
      return { id, h: el.getBoundingClientRect().height, w: el.getBoundingClientRect().width, coupe: el.scrollWidth > el.clientWidth };
    }));
    assert.ok(boites[0].h < 25 && boites[0].coupe, JSON.stringify(boites[0]));
    assert.ok(boites[1].h < 22 && boites[1].coupe, JSON.stringify(boites[1]));
    assert.ok(boites[2].w <= 220, JSON.stringify(boites[2]));
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 320);
  });

  test('without page storage it talks to the default address', async () => {
    const page = await ouvrir({ serveur: null });
    const attendue = C.SERVEUR_PAR_DEFAUT + '/api/v1/widget/data';
    for (let i = 0; i < 50 && !page.demandes.includes(attendue); i++) await page.waitForTimeout(100);
    assert.ok(page.demandes.includes(attendue), page.demandes.join(', '));
    assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), null);
  });

  test('the initial markup holds before any answer', async () => {
    await faux.route({ method: '*', path: '/api/*', mode: 'no-answer' });
    const page = await ouvrir();
    assert.equal(await texte(page, '#track-title'), '—');
    assert.equal(await texte(page, '#track-artist'), '—');
    assert.equal(await texte(page, '#time-current'), '0:00');
    assert.equal(await texte(page, '#time-total'), '0:00');
    assert.equal(await page.inputValue('#volume-slider'), '50');
    assert.equal(await texte(page, '#volume-value'), '50');
    assert.equal(await texte(page, '#server-label'), 'Connecté');
    assert.equal(await page.$eval('#server-status', (e) => e.className), '');
    assert.deepEqual(await icone(page), EN_PAUSE);
    assert.equal(await visible(page, '#settings-panel'), false);
    assert.equal(await visible(page, '#search-results'), false);
    assert.equal(await page.$eval('header', (e) => e.getAttribute('data-zolt-drag-region')), '');
  });

  test('live events: the zone shown only, by type', async () => {
    // Paused: neither the 10 s refresh (the fake's model still plays So What) nor the position
    // timer (2:05 shows for one second) may overwrite what the events show.
    const page = await ouvrir({ horloge: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.push({ type: 'playback.track_changed', data: { zone_id: 2, now_playing: { title: 'Ailleurs' } } });
    await faux.push({ type: 'playback.paused', data: { zone_id: '1' } });
    await faux.push({ type: 'playback.paused', data: {} });
    await faux.push('pas du json');
    await faux.push({ type: 'zone.volume_externe', data: { zone_id: 1, volume: 0.01 } });
    await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: '0.01' } });
    await faux.push({ type: 'playback.position', data: { zone_id: 1, position_ms: 125000 } });
    await attendreTexte(page, '#time-current', '2:05');
    assert.equal(await texte(page, '#track-title'), 'So What');
    assert.deepEqual(await icone(page), EN_LECTURE);
    assert.equal(await page.inputValue('#volume-slider'), '89');

    await faux.push({
      type: 'playback.track_changed',
      data: { zone_id: 1, now_playing: { title: 'Blue Train', artist_name: 'John Coltrane', album_title: '', duration_ms: 65000, cover_path: '' } },
    });
    await attendreTexte(page, '#track-title', 'Blue Train');
    assert.equal(await texte(page, '#track-artist'), 'John Coltrane');
    assert.equal(await texte(page, '#time-total'), '1:05');
    assert.equal(await page.$eval('#cover-art', (i) => i.className), '');
    assert.equal(await visible(page, '#cover-placeholder'), true);

    await faux.push({ type: 'playback.stopped', data: { zone_id: 1 } });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('icon-play')).display === 'block');
    await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: 1 } });
    await attendreTexte(page, '#volume-value', '100');
    // Fields straight in data, and a track with neither title nor artist.
    await faux.push({ type: 'playback.started', data: { zone_id: 1, title: '' } });
    await attendreTexte(page, '#track-title', '—');
    assert.equal(await texte(page, '#track-artist'), '—');
    assert.deepEqual(await icone(page), EN_LECTURE);
  });

  test('play/pause shows the state asked for once the server answered, whatever the events meanwhile', async () => {
    await faux.setState({ liveEvents: false });
    // Paused: a refresh would show the fake's model, still playing.
    const page = await ouvrir({ horloge: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.route({ method: 'POST', path: '/api/v1/zones/1/pause', delayMs: 600, status: 500, body: 'non', times: 1 });
    const reponse = page.waitForResponse((r) => r.url().endsWith('/api/v1/zones/1/pause'));
    await page.click('#btn-play');
    // An event says paused before the answer: the page must not flip back to playing.
    await faux.push({ type: 'playback.paused', data: { zone_id: 1 } });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('icon-play')).display === 'block');
    await reponse;
    await page.waitForTimeout(100);
    assert.deepEqual(await icone(page), EN_PAUSE);

    // Paused now: the next press asks to resume.
    await page.click('#btn-play');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/resume' });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('icon-pause')).display === 'block');

    // No answer at all: nothing changes.
    await faux.route({ method: 'POST', path: '/api/v1/zones/1/pause', mode: 'no-answer', times: 1 });
    await page.click('#btn-play');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/pause', count: 2 });
    await page.waitForTimeout(200);
    assert.deepEqual(await icone(page), EN_LECTURE);

    // The space bar is the same button, but not while typing.
    await page.focus('#search-input');
    await page.keyboard.press('Space');
    await page.$eval('#search-input', (e) => e.blur());
    await page.keyboard.press('Space');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/pause', count: 3 });
    await page.click('#btn-next');
    await page.click('#btn-prev');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/previous' });
    const posts = (await faux.requests({ method: 'POST' })).map((r) => r.path);
    assert.deepEqual(posts, [
      '/api/v1/zones/1/pause', '/api/v1/zones/1/resume', '/api/v1/zones/1/pause', '/api/v1/zones/1/pause',
      '/api/v1/zones/1/next', '/api/v1/zones/1/previous',
    ]);
    assert.equal((await faux.requests({ method: 'POST' })).every((r) => r.body === ''), true);
  });

  test('the volume slider sends gains and holds server volumes off for 3 s', async () => {
    const page = await ouvrir({ horloge: true });
    await pretSur(page);
    const t = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(t + 1000);

    for (const points of [90, 70]) {
      await page.$eval('#volume-slider', (s, v) => {
        s.value = String(v);
        s.dispatchEvent(new Event('input', { bubbles: true }));
      }, points);
    }
    await faux.waitFor({ method: 'PUT', path: '/api/v1/zones/1/volume', count: 2 });
    const puts = await faux.requests({ method: 'PUT' });
    assert.deepEqual(puts.map((r) => JSON.parse(r.body)), [
      { volume: C.gainDuCurseur(90, 'db60') },
      { volume: C.gainDuCurseur(70, 'db60') },
    ]);
    assert.ok(Math.abs(JSON.parse(puts[0].body).volume - 0.50119) < 1e-5);
    assert.equal(puts[0].headers['content-type'], 'application/json');
    assert.equal(await texte(page, '#volume-value'), '70');

    // The fake answers each move with a volume event of its own; a late one comes too.
    await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: 0.9 } });
    await page.clock.runFor(2900);
    await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: 0.9 } });
    // Events are handled in order: once this position shows, the volume before it was handled.
    await faux.push({ type: 'playback.position', data: { zone_id: 1, position_ms: 200000 } });
    await attendreTexte(page, '#time-current', '3:20');
    assert.equal(await page.inputValue('#volume-slider'), '70');
    await page.clock.runFor(200);
    await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: 0.5 } });
    await attendreTexte(page, '#volume-value', '89');
    assert.equal(await page.inputValue('#volume-slider'), '89');
  });

  test('the position runs every 200 ms past the end until the server corrects it; refresh every 10 s', async () => {
    await faux.setState({
      zones: [{ zone_id: 1, name: 'Salon', state: 'playing', position_ms: 179900, volume: 0.3, volume_curve: 'linear', now_playing: { track_id: 1, title: 'Fin', duration_ms: 180000 } }],
    });
    const page = await ouvrir({ horloge: true });
    await pretSur(page, 'Fin');
    await arreterLHorloge(page);
    // The timer ran until the pause, as long as the machine took: start again from 2:59.9.
    await faux.push({ type: 'playback.position', data: { zone_id: 1, position_ms: 179900 } });
    await attendreTexte(page, '#time-current', '2:59');
    await faux.clearRequests();
    await page.evaluate(() => { document.getElementById('progress-bar').value = '0'; });
    await page.clock.runFor(400);
    assert.equal(await texte(page, '#time-current'), '3:00');
    await page.clock.runFor(1000);
    assert.equal(await texte(page, '#time-current'), '3:01');
    assert.equal(await page.inputValue('#progress-bar'), '100');

    await faux.setState({
      zones: [{ zone_id: 1, name: 'Salon', state: 'paused', position_ms: 5000, volume: 0.3, volume_curve: 'linear', now_playing: { track_id: 1, title: 'Fin', duration_ms: 180000 } }],
    });
    await page.clock.runFor(10000);
    await attendreTexte(page, '#time-current', '0:05');
    assert.deepEqual(await icone(page), EN_PAUSE);
    const reqs = await faux.requests({ method: 'GET' });
    assert.deepEqual(reqs.map((r) => r.path), ['/api/v1/widget/data']);

    // The refresh shows the loss of the server, then its return.
    await faux.route({ path: '/api/v1/widget/data', status: 503, body: 'down', times: 1 });
    await page.clock.runFor(10000);
    await attendreTexte(page, '#server-label', 'Déconnecté');
    assert.equal(await page.$eval('#server-status', (e) => e.className), 'offline');
    await page.clock.runFor(10000);
    await attendreTexte(page, '#server-label', 'Connecté');
  });

  test('only what changes what is seen is written to the page', async () => {
    // Records every change of the document and every value given to the two range controls.
    const espion = () => {
      window.__ecritures = [];
      new MutationObserver((liste) => liste.forEach((m) => {
        const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        window.__ecritures.push(`${m.type} ${el && el.id}`);
      })).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      for (const nom of ['value', 'valueAsNumber']) {
        const valeur = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, nom);
        for (const id of ['progress-bar', 'volume-slider']) {
          Object.defineProperty(document.getElementById(id), nom, {
            get() { return valeur.get.call(this); },
            set(v) { window.__ecritures.push(`value ${id}`); valeur.set.call(this, v); },
          });
        }
      }
    };
    const ecritures = (page) => page.evaluate(() => window.__ecritures.splice(0).sort());

    const page = await ouvrir({ horloge: true, requetes: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.push({ type: 'playback.position', data: { zone_id: 1, position_ms: 70000 } });
    await attendreTexte(page, '#time-current', '1:10');
    await faux.push({ type: 'playback.position', data: { zone_id: 1, position_ms: 83000 } });
    await attendreTexte(page, '#time-current', '1:23');
    await page.evaluate(espion);

    // Five ticks on a nine-minute track: the time shows 1:24 once, the bar moves one 0.1 step.
    await page.clock.runFor(1000);
    assert.equal(await texte(page, '#time-current'), '1:24');
    assert.equal(await page.inputValue('#progress-bar'), '14.9');
    assert.deepEqual(await ecritures(page), ['characterData time-current', 'value progress-bar']);

    // Paused at what the page shows: ticks, a repeated event, an equal volume and a refresh
    // bringing the same data write nothing.
    const etat = await faux.state();
    const salon = Object.assign({}, etat.zones[0], { state: 'paused', position_ms: 84000 });
    await faux.setState({ zones: [salon].concat(etat.zones.slice(1)) });
    await faux.push({ type: 'playback.paused', data: { zone_id: 1 } });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('icon-play')).display === 'block');
    await ecritures(page);
    await faux.push({ type: 'playback.paused', data: { zone_id: 1 } });
    await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: 0.5 } });
    await faux.clearRequests();
    await page.clock.runFor(10000);
    await faux.waitFor({ path: '/api/v1/widget/data' });
    // Read before the next period, which would give it up.
    await page.waitForFunction(() => window.__requetes.at(-1).lue !== null);
    // The next refresh moves the position: once it shows, the equal one was applied before it.
    await faux.setState({ zones: [Object.assign({}, salon, { position_ms: 90000 })].concat(etat.zones.slice(1)) });
    await periodesJusqua(page, async () => (await texte(page, '#time-current')) === '1:30');
    assert.deepEqual(await ecritures(page), ['characterData time-current', 'value progress-bar']);
    assert.equal(await texte(page, '#track-title'), 'So What');
    assert.equal(await page.inputValue('#volume-slider'), '89');
    assert.deepEqual(await icone(page), EN_PAUSE);
  });

  test('ticks that change nothing on screen read and write no text of the page', async () => {
    // The web process keeps every such string until a garbage collection that they hardly
    // ever set off: five a second, the page grew by megabytes an hour while a track played.
    const page = await ouvrir({ horloge: true });
    await pretSur(page);
    await arreterLHorloge(page);
    // A position whose next two ticks stay within its second and its 0.1 step of the bar.
    const duree = (await faux.state()).zones[0].now_playing.duration_ms;
    const cran = (ms) => Math.round((ms / duree) * 1000);
    let p = 70050;
    while (Math.floor(p / 1000) !== Math.floor((p + 400) / 1000) || cran(p) !== cran(p + 400)) p += 50;
    await faux.push({ type: 'playback.position', data: { zone_id: 1, position_ms: p } });
    const mmss = (ms) => `${Math.floor(ms / 60000)}:${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}`;
    await attendreTexte(page, '#time-current', mmss(p));
    const barre = await page.inputValue('#progress-bar');
    await page.evaluate(() => {
      // Every write of the time's text, whatever property made it, is a mutation of the
      // element or of what it holds; the bar's value is no attribute: each setter of it is
      // watched, and its attributes (setAttribute, setAttributeNS, an Attr's value) by the
      // observer. A text read makes a string too, of any node. Writes count on the page's
      // nodes only: the bar's detached copy is the page's scratch.
      window.__vus = [];
      const ou = (n) => n.id || (n.parentNode && n.parentNode.id);
      window.__mutations = (rs) => rs.forEach((r) =>
        window.__vus.push([r.type, r.attributeName, ou(r.target)].filter(Boolean).join(' ')));
      window.__observateur = new MutationObserver(window.__mutations);
      window.__observateur.observe(document.getElementById('time-current'),
        { characterData: true, childList: true, subtree: true });
      window.__observateur.observe(document.getElementById('progress-bar'), { attributes: true });
      const espionner = (proto, nom, { lu = true } = {}) => {
        const d = Object.getOwnPropertyDescriptor(proto, nom);
        Object.defineProperty(proto, nom, {
          configurable: true,
          get() {
            if (lu) window.__vus.push(`get ${nom} ${ou(this)}`);
            return d.get.call(this);
          },
          set(v) {
            if (this.isConnected) window.__vus.push(`set ${nom} ${ou(this)}`);
            d.set.call(this, v);
          },
        });
      };
      espionner(Node.prototype, 'textContent');
      espionner(Node.prototype, 'nodeValue');
      espionner(CharacterData.prototype, 'data');
      espionner(HTMLElement.prototype, 'innerText');
      espionner(Element.prototype, 'innerHTML');
      espionner(HTMLInputElement.prototype, 'value');
      espionner(HTMLInputElement.prototype, 'valueAsNumber', { lu: false });
      espionner(HTMLInputElement.prototype, 'valueAsDate', { lu: false });
    });
    const vus = () => page.evaluate(() => {
      window.__mutations(window.__observateur.takeRecords());
      return window.__vus.splice(0);
    });

    await page.clock.runFor(400);
    assert.deepEqual(await vus(), []);
    assert.equal(await page.evaluate(() => document.getElementById('progress-bar').value), barre);

    // The next change of second or of step is still shown, and the watch sees it.
    await page.clock.runFor(1000);
    const ecrits = (await vus()).filter((v) => !v.startsWith('get '));
    assert.ok(ecrits.some((v) => v.endsWith(' time-current')), ecrits.join(', '));
    assert.ok(ecrits.some((v) => v.endsWith(' progress-bar')), ecrits.join(', '));
    assert.equal(await texte(page, '#time-current'), mmss(p + 1400));
    assert.notEqual(await page.inputValue('#progress-bar'), barre);
  });

  test('the socket reconnects after 1, 2, 4, 8, 16, 30, 30 s and back to 1 s after opening', async () => {
    const page = await ouvrir({ horloge: true, sockets: true });
    await pretSur(page);
    await arreterLHorloge(page);
    const nombre = () => page.evaluate(() => window.__sockets.length);
    const dernierFerme = () => page.waitForFunction(() => window.__sockets[window.__sockets.length - 1].ferme !== null);

    await faux.down();
    await dernierFerme();
    for (const delai of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) {
      const n = await nombre();
      await page.clock.runFor(delai - 1);
      await page.waitForTimeout(50);
      assert.equal(await nombre(), n, `nothing before ${delai} ms`);
      await page.clock.runFor(1);
      await page.waitForFunction((k) => window.__sockets.length === k + 1, n);
      await dernierFerme();
    }
    await faux.up();
    await page.clock.runFor(30000);
    // Open for the page too, so that the delay went back to 1 s before the close.
    await page.waitForFunction(() => window.__sockets[window.__sockets.length - 1].connecte);
    const n = await nombre();
    await faux.closeWs();
    await dernierFerme();
    await page.clock.runFor(1000);
    await page.waitForFunction((k) => window.__sockets.length === k + 1, n);
    await faux.waitFor({ wsClients: 1 });
    const urls = await page.evaluate(() => [...new Set(window.__sockets.map((s) => s.url))]);
    assert.deepEqual(urls, [faux.wsUrl]);
  });
});

describe('a page loaded while the server is down', () => {
  // Up to the socket's next try: its delay doubled at each failure while the clock still ran,
  // for as long as the machine took to load the page (well before the first refresh, at 10 s).
  const jusquAuProchainEssai = async (page) => {
    await page.waitForFunction(() => window.__sockets.length > 0 && window.__sockets[window.__sockets.length - 1].ferme !== null);
    const delai = await page.evaluate(() => {
      const n = window.__sockets.length;
      return window.__sockets[n - 1].ferme + Math.min(1000 * 2 ** (n - 1), 30000) - Date.now();
    });
    assert.ok(delai < 9000, `next try in ${delai} ms, after the first refresh`);
    return delai;
  };
  const cas = [
    ['takes its zone when the socket opens', { horloge: true, pont: {}, sockets: true }, jusquAuProchainEssai],
    ['takes its zone at the first refresh that reaches the server', { horloge: true, pont: {}, socketsRefuses: true }, async () => 10000],
  ];
  for (const [nom, options, avance] of cas) {
    test(nom, async () => {
      await faux.down();
      const page = await ouvrir(options);
      await arreterLHorloge(page);
      await attendreTexte(page, '#server-label', 'Déconnecté');
      const delai = await avance(page);
      await faux.up();
      await page.clock.runFor(delai);
      await attendreTexte(page, '#track-title', 'So What');
      await page.waitForFunction(() => document.querySelectorAll('#zone-select option').length === 3);
      assert.equal(await page.$eval('#zone-select', (s) => s.value), '1');
      assert.equal(await texte(page, '#server-label'), 'Connecté');
      assert.deepEqual(await icone(page), EN_LECTURE);

      // Once: later refreshes and socket openings leave the zone list alone.
      await faux.closeWs();
      await periodesJusqua(page, async () => (await faux.requests({ path: '/api/v1/widget/data' })).length >= 3);
      assert.equal((await faux.requests({ method: 'GET', path: '/api/v1/zones' })).length, 1);
      assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args), [{ zoneId: 1 }]);
    });
  }
});

describe('zone choice', () => {
  const zone = (zone_id, state, now_playing) => ({ zone_id, state, position_ms: 0, volume: 0.2, now_playing });
  const cas = [
    ['a playing zone that is only recovering is not the playing one', [zone(1, 'playing', { title: 'Recovering...' }), zone(2, 'paused', { title: 'P' }), zone(3, 'playing', null)], 2],
    ['a playing zone with a track id but no title is', [zone(1, 'paused', { title: 'P' }), zone(4, 'playing', { track_id: 9, title: '' })], 4],
    ['the first in reply order, not the lowest id', [zone(5, 'stopped', null), zone(3, 'stopped', null)], 5],
    ['no zone at all gives zone 1', [], 1],
  ];
  for (const [nom, zones, attendue] of cas) {
    test(nom, async () => {
      await faux.route({ path: '/api/v1/widget/data', json: { zones } });
      const page = await ouvrir({ pont: {} });
      await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'select_zone'));
      assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args), [{ zoneId: attendue }]);
      await page.waitForFunction(() => document.querySelectorAll('#zone-select option').length === 3);
      await page.click('#btn-next');
      await faux.waitFor({ method: 'POST', path: `/api/v1/zones/${attendue}/next` });
    });
  }

  test('a zone picked in the menu is kept, reported and shown', async () => {
    const page = await ouvrir({ pont: {} });
    await pretSur(page);
    await page.selectOption('#zone-select', '2');
    await attendreTexte(page, '#track-title', 'Blue Train');
    assert.deepEqual(await icone(page), EN_PAUSE);
    // Cuisine is linear at 0.3.
    await attendreTexte(page, '#volume-value', '30');
    assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1, 2]);
  });

  test('a zone picked while the widget data cannot be read is not taken', async () => {
    const page = await ouvrir({ pont: {} });
    await pretSur(page);
    await faux.route({ path: '/api/v1/widget/data', status: 500, body: 'boom' });
    await page.selectOption('#zone-select', '3');
    await attendreTexte(page, '#server-label', 'Déconnecté');
    // The zone list is readable: the menu goes back to the zone shown.
    await page.waitForFunction(() => document.getElementById('zone-select').value === '1');
    await attendreJournal(page, /init:/);

    await faux.route({ path: '/api/v1/zones', status: 500, body: 'boom' });
    await faux.clearRequests();
    await page.selectOption('#zone-select', '2');
    await faux.waitFor({ path: '/api/v1/zones' });
    await page.waitForTimeout(100);
    assert.equal(await page.inputValue('#zone-select'), '2');
    assert.equal(await texte(page, '#track-title'), 'So What');
    await page.click('#btn-next');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/next' });
    assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1]);
  });
});

describe('the track shown', () => {
  const vue = (page) => page.evaluate(() => ({
    titre: document.getElementById('track-title').textContent,
    artiste: document.getElementById('track-artist').textContent,
    total: document.getElementById('time-total').textContent,
    pochette: document.getElementById('cover-art').className,
    note: document.getElementById('cover-placeholder').offsetParent !== null,
    barre: document.getElementById('progress-bar').value,
  }));
  const VIDE = { titre: '—', artiste: '—', total: '0:00', pochette: '', note: true, barre: '0' };
  const SO_WHAT = { titre: 'So What', artiste: 'Miles Davis — Kind of Blue', total: '9:22', pochette: 'loaded', note: false };
  const enRecuperation = async (zone_id) => {
    const { zones } = await faux.state();
    await faux.setState({ zones: zones.map((z) => (z.zone_id === zone_id ? { ...z, now_playing: { title: 'Recovering...' } } : z)) });
  };
  const menuSur = (page, valeurs) => page.waitForFunction((v) =>
    [...document.querySelectorAll('#zone-select option')].map((o) => o.value).join() === v, valeurs);
  // Once the widget data of the latest read was taken, the zone list of a set-up asked after it.
  const lu = (page, n) => page.waitForFunction((k) => window.__requetes.filter((r) => r.url.endsWith('/api/v1/widget/data') && r.lue !== null).length >= k, n);
  const cas = [
    // [what happens, how, what then shows]
    ['a zone picked with nothing loaded', async (page) => {
      await page.selectOption('#zone-select', '3');
      await lu(page, 2);
    }, VIDE],
    ['a zone picked that is recovering', async (page) => {
      await enRecuperation(2);
      await page.selectOption('#zone-select', '2');
      await lu(page, 2);
    }, VIDE],
    ['another server whose zone of the same id has no track', async (page, b) => {
      await taperAdresse(page, b.url);
      await page.click('#btn-connect');
      await menuSur(page, '1');
      await page.waitForFunction(() => document.querySelector('#zone-select option').textContent === 'Véranda');
    }, VIDE],
    // Within one zone the last track stays while the server recovers it.
    ['a refresh of the zone shown, recovering', async (page) => {
      await enRecuperation(1);
      await page.clock.runFor(10000);
      await lu(page, 2);
    }, SO_WHAT],
  ];
  for (const [nom, faire, attendue] of cas) {
    test(nom, async () => {
      const b = await demarrerFaux({ state: { zones: [{ zone_id: 1, name: 'Véranda', state: 'stopped', position_ms: 0, volume: 0.2, now_playing: null }] } });
      try {
        const page = await ouvrir({ horloge: true, requetes: true });
        await pretSur(page);
        await arreterLHorloge(page);
        await faire(page, b);
        const { barre, ...reste } = await vue(page);
        assert.deepEqual(attendue.barre === undefined ? reste : { ...reste, barre }, attendue);
        assert.equal(await texte(page, '#server-label'), 'Connecté');
      } finally {
        await b.stop();
      }
    });
  }

  test('a cover that fails shows the note, after the next refresh too; a later cover shows', async () => {
    await faux.route({ path: '/api/v1/library/artwork/a1b2c3d4e5f60718.jpg', status: 404, body: 'non' });
    const page = await ouvrir({ horloge: true, requetes: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await page.waitForFunction(() => document.getElementById('cover-art').className === '');
    assert.equal(await visible(page, '#cover-placeholder'), true);
    assert.equal(await page.$eval('#cover-art', (i) => i.src), faux.url + '/api/v1/library/artwork/a1b2c3d4e5f60718.jpg');
    await page.clock.runFor(10000);
    await lu(page, 2);
    assert.equal(await page.$eval('#cover-art', (i) => i.className), '');
    assert.equal(await visible(page, '#cover-placeholder'), true);

    await faux.push({ type: 'playback.track_changed', data: { zone_id: 1, now_playing: { title: 'Encore', cover_path: 'encore.jpg' } } });
    await attendreTexte(page, '#track-title', 'Encore');
    await page.waitForFunction(() => {
      const i = document.getElementById('cover-art');
      return i.complete && i.naturalWidth > 0;
    });
    assert.equal(await page.$eval('#cover-art', (i) => i.className), 'loaded');
    assert.equal(await visible(page, '#cover-placeholder'), false);
  });
});

describe('an empty zone menu', () => {
  const ZONES = [['1', 'Salon', true], ['2', 'Cuisine', false], ['3', 'Bureau', false]];
  let zones;
  const cas = [
    // [why it is empty, the fake before the load, then]
    ['the server had no zone yet', async () => {
      ({ zones } = await faux.state());
      await faux.setState({ zones: [] });
    }, () => faux.setState({ zones })],
    ['its zone list failed', () => faux.route({ path: '/api/v1/zones', status: 500, body: 'non', times: 1 }), async () => {}],
  ];
  test('is filled with zones that do not hold the one taken when there was none, and the page moves to their default one', async () => {
    const { zones: modele } = await faux.state();
    await faux.setState({ zones: [] });
    const page = await ouvrir({ horloge: true, pont: {} });
    await faux.waitFor({ path: '/api/v1/zones' });
    await faux.waitFor({ wsClients: 1 });
    await arreterLHorloge(page);
    await faux.setState({ zones: modele.map((z) => ({ ...z, zone_id: z.zone_id + 4 })) });
    await periodesJusqua(page, () => page.$eval('#zone-select', (s) => s.options.length > 0));
    await attendreTexte(page, '#track-title', 'So What');
    assert.deepEqual(await page.$$eval('#zone-select option', (os) => os.map((o) => [o.value, o.textContent, o.selected])),
      [['5', 'Salon', true], ['6', 'Cuisine', false], ['7', 'Bureau', false]]);
    assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1, 5]);
  });
  for (const [nom, avant, ensuite] of cas) {
    test(`is filled by the next refresh that finds zones, once (${nom})`, async () => {
      await avant();
      const page = await ouvrir({ horloge: true, pont: {} });
      await faux.waitFor({ path: '/api/v1/zones' });
      await faux.waitFor({ wsClients: 1 });
      await arreterLHorloge(page);
      assert.equal(await page.$eval('#zone-select', (s) => s.options.length), 0);
      await ensuite();
      await periodesJusqua(page, () => page.$eval('#zone-select', (s) => s.options.length > 0));
      assert.deepEqual(await page.$$eval('#zone-select option', (os) => os.map((o) => [o.value, o.textContent, o.selected])), ZONES);
      await attendreTexte(page, '#track-title', 'So What');
      assert.equal(await page.inputValue('#volume-slider'), '89');
      assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1]);

      // Filled: later refreshes leave the zone list alone again.
      const n = (await faux.requests({ path: '/api/v1/widget/data' })).length;
      await periodesJusqua(page, async () => (await faux.requests({ path: '/api/v1/widget/data' })).length >= n + 2);
      assert.equal((await faux.requests({ path: '/api/v1/zones' })).length, 2);
    });
  }
});

describe('one document for the life of the window', () => {
  // A mark of this document, and the page's loads since: a new load would lose the one and count
  // in the other.
  async function marquer(page) {
    page.chargements = 0;
    page.on('load', () => { page.chargements++; });
    await page.evaluate(() => { window.__document = 1; });
  }
  async function memeDocument(page) {
    assert.equal(await page.evaluate(() => window.__document), 1);
    assert.equal(page.chargements, 0);
  }
  // N track events on zone 2, each with a cover of its own name.
  async function pochettes(page, n) {
    for (let i = 0; i < n; i++) {
      await faux.push({ type: 'playback.track_changed', data: { zone_id: 2, now_playing: { title: `T${i}`, duration_ms: 300000, cover_path: `p${i}.jpg` } } });
    }
    await attendreTexte(page, '#track-title', `T${n - 1}`);
  }
  // The page on zone 2, picked in the menu, with nothing of the user's under way.
  async function surLaZone2() {
    const page = await ouvrir({ pont: {}, horloge: true, requetes: true });
    await pretSur(page);
    await page.selectOption('#zone-select', '2');
    await attendreTexte(page, '#track-title', 'Blue Train');
    await page.focus('#btn-play');
    await marquer(page);
    return page;
  }
  // One refresh period, its answer read (or a new document there); then time for a new load to
  // start, were there one.
  async function periode(page) {
    const n = await page.evaluate(() => window.__requetes.length);
    await page.clock.runFor(10000);
    await page.waitForFunction((k) => window.__document !== 1 ||
      window.__requetes.slice(k).some((r) => r.url.endsWith('/api/v1/widget/data') && r.lue !== null), n);
    await page.waitForTimeout(300);
    await memeDocument(page);
  }
  // The document still follows the server and sends the user's commands.
  async function marcheEncore(page) {
    await arreterLHorloge(page);
    await faux.push({ type: 'playback.track_changed', data: { zone_id: 2, now_playing: { title: 'Encore', duration_ms: 300000, cover_path: 'encore.jpg' } } });
    await attendreTexte(page, '#track-title', 'Encore');
    assert.equal(await page.$eval('#cover-art', (i) => i.src), faux.url + '/api/v1/library/artwork/encore.jpg');
    await page.click('#btn-next');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/2/next' });
    assert.equal(await page.inputValue('#zone-select'), '2');
    assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1, 2]);
  }

  test('hundreds of new covers and search addresses, and the refreshes after them, leave the document as it is', async () => {
    const page = await surLaZone2();
    await pochettes(page, 520);
    await periode(page);
    await taper(page, 'blue');
    await page.waitForFunction(toutesLesSources);
    await page.press('#search-input', 'Escape');
    await page.focus('#btn-play');
    await periode(page);
    await periode(page);
    await marcheEncore(page);
  });

  test('six hours and more of one document, and the refreshes after them, leave it as it is', async () => {
    const page = await surLaZone2();
    await page.clock.fastForward(6 * 3600 * 1000 + 60000);
    await periode(page);
    await periode(page);
    await marcheEncore(page);
  });

  // The zone kept in the window's session storage, for the shell's new load of the page once the
  // web process ended. Only the server it belongs to takes it, and then as the page's own: not
  // reported, the shell's zone may have changed since. A new window has none.
  const gardees = [
    // [what is kept, the value kept, the zone shown, the zones reported]
    ['its server: that zone, not reported', (url) => JSON.stringify({ serveur: url, zone: 3 }), 3, []],
    ['another server: the default zone', () => JSON.stringify({ serveur: 'http://127.0.0.1:9', zone: 3 }), 1, [1]],
    ['a zone that is no integer: the default zone', (url) => JSON.stringify({ serveur: url, zone: '3' }), 1, [1]],
    ['not JSON: the default zone', () => '{', 1, [1]],
  ];
  // Once the menu is filled, the zone set-up has read its widget data, and reported its zone if
  // it does.
  const menuSur = (page, zone) => page.waitForFunction((z) =>
    document.querySelectorAll('#zone-select option').length === 3 && document.getElementById('zone-select').value === String(z), zone);
  for (const [nom, valeur, attendue, signalees] of gardees) {
    test(`a load with a zone kept for ${nom}`, async () => {
      const page = await ouvrir({ pont: {}, session: { 'zolt-zone': valeur(faux.url) } });
      await menuSur(page, attendue);
      assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), signalees);
      assert.deepEqual(JSON.parse(await page.evaluate(() => sessionStorage.getItem('zolt-zone'))), { serveur: faux.url, zone: attendue });
    });
  }

  test('a page loaded again comes back on its zone unreported; a zone then picked in the menu is reported', async () => {
    const page = await ouvrir({ pont: {} });
    await pretSur(page);
    await page.selectOption('#zone-select', '2');
    await attendreTexte(page, '#track-title', 'Blue Train');
    assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1, 2]);
    // As the shell does once the web process ended.
    await page.reload();
    await menuSur(page, 2);
    await attendreTexte(page, '#track-title', 'Blue Train');
    assert.deepEqual(await appels(page, 'select_zone'), []);

    await page.selectOption('#zone-select', '3');
    await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'select_zone'));
    assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [3]);
    assert.deepEqual(JSON.parse(await page.evaluate(() => sessionStorage.getItem('zolt-zone'))), { serveur: faux.url, zone: 3 });
    await page.click('#btn-next');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/3/next' });
  });
});

describe('search', () => {
  test('one search per pause in typing, three sources, drawn in fixed order whatever the answer order', async () => {
    const page = await ouvrir();
    await pretSur(page);
    // Answers in the order Qobuz, TIDAL, library.
    const bibliotheque = await retenir(page, recherche('local'));
    const tidal = await retenir(page, recherche('tidal'));
    await page.type('#search-input', 'blu', { delay: 40 });
    await page.waitForSelector('#search-results.visible');
    assert.equal(await page.$eval('#app', (e) => e.classList.contains('en-recherche')), true);
    assert.equal(await visible(page, '#cover-container'), false);
    assert.equal(await visible(page, '#controls'), false);
    // The library is still searching, the first service already answered.
    await page.waitForFunction(() => [...document.querySelectorAll('.search-source')].some((e) => e.textContent === 'Qobuz'));
    assert.deepEqual(await sources(page), ['Bibliothèque', 'Qobuz']);
    assert.equal(await texte(page, '#search-results .search-empty'), 'Recherche…');
    await tidal.liberer();
    await page.waitForFunction(() => [...document.querySelectorAll('.search-source')].some((e) => e.textContent === 'TIDAL'));
    assert.deepEqual(await sources(page), ['Bibliothèque', 'Qobuz', 'TIDAL']);
    assert.equal(await texte(page, '#search-results .search-empty'), 'Recherche…');
    await bibliotheque.liberer();
    await page.waitForFunction(toutesLesSources);
    assert.deepEqual(await sources(page), ['Bibliothèque', 'Qobuz', 'TIDAL']);

    const recherches = await faux.requests({ path: '/api/v1/search' });
    assert.deepEqual(recherches.map((r) => r.rawQuery).sort(), [
      'q=blu&limit=12&sources=local', 'q=blu&limit=12&sources=qobuz', 'q=blu&limit=12&sources=tidal',
    ]);
    assert.deepEqual(
      await page.$$eval('#search-results > div', (els) => els.map((e) => e.className + '|' + e.textContent)),
      [
        'search-source|Bibliothèque',
        'search-category|Albums · 2',
        'search-item nav|Kind of BlueMiles Davis▶',
        'search-item nav|Blue TrainJohn Coltrane▶',
        'search-category|Titres · 5',
        'search-item nav|So WhatMiles Davis — Kind of Blue▶',
        'search-item nav|Freddie FreeloaderMiles Davis — Kind of Blue▶',
        'search-item nav|Blue in GreenMiles Davis — Kind of Blue▶',
        'search-item nav|Blue TrainJohn Coltrane — Blue Train▶',
        "search-item nav|Moment's NoticeJohn Coltrane — Blue Train▶",
        'search-source|Qobuz',
        'search-category|Albums',
        'search-item nav|Kind of Blue (Legacy Edition)Miles Davis▶',
        'search-category|Titres',
        'search-item nav|Blue in Green (Take 3)Miles Davis — Kind of Blue (Legacy Edition)▶',
        'search-source|TIDAL',
        'search-category|Titres',
        'search-item nav|Blue MonkThelonious Monk — Monk\'s Dream▶',
      ]
    );
    // Service covers go through the server's relay, library covers ask a size.
    const vignettes = await page.$$eval('#search-results img.vignette', (is) => is.map((i) => i.getAttribute('src')));
    assert.ok(vignettes.includes(faux.url + '/api/v1/library/artwork/blue-train.jpg?size=80'));
    assert.ok(vignettes.includes(faux.url + '/api/v1/library/artwork/proxy?url=' + encodeURIComponent('https://resources.tidal.example/images/md/640x640.jpg')));
  });

  test('a service with no block takes no room; "Aucun résultat" once every source finished empty', async () => {
    await faux.setState({ services: { qobuz: null, tidal: { albums: [], tracks: [] } } });
    const page = await ouvrir();
    await pretSur(page);
    const tidal = await retenir(page, recherche('tidal'));
    await taper(page, 'zzz');
    // The two others asked: the list was drawn with the library pending.
    await faux.waitFor({ path: '/api/v1/search', count: 2 });
    await page.waitForFunction(() => !document.querySelector('.search-source'));
    // The library answered nothing, a service is still searching: no state line yet.
    assert.equal(await page.$eval('#search-results', (e) => e.children.length), 0);
    await tidal.liberer();
    await attendreTexte(page, '#search-results .search-empty', 'Aucun résultat');
    assert.deepEqual(await sources(page), []);

    // Unreachable server: the same line, once the new search was asked (the list shows the last one's until then).
    await faux.route({ path: '/api/v1/search', status: 500, body: 'non' });
    await taper(page, 'blue');
    await faux.waitFor({ path: '/api/v1/search', count: 6 });
    await attendreTexte(page, '#search-results .search-empty', 'Aucun résultat');
    // Text of spaces only closes the search.
    await taper(page, '   ');
    await page.waitForFunction(() => !document.getElementById('search-results').classList.contains('visible'));
    assert.equal(await page.$eval('#search-results', (e) => e.children.length), 0);
    assert.equal(await visible(page, '#cover-container'), true);
  });

  test('a superseded search never repaints the list', async () => {
    const page = await ouvrir();
    await pretSur(page);
    // The first search's answers are held until the second one is drawn, then let through.
    const miles = await retenir(page, recherche(null, 'miles'));
    const finies = [];
    const fin = (r) => { if (recherche(null, 'miles')(new URL(r.url()))) finies.push(r.url()); };
    page.on('requestfinished', fin);
    page.on('requestfailed', fin);
    await taper(page, 'miles');
    for (let i = 0; i < 100 && miles.nombre() < 3; i++) await page.waitForTimeout(50);
    assert.equal(miles.nombre(), 3);
    await taper(page, 'coltrane');
    await faux.waitFor({ path: '/api/v1/search', count: 3 });
    await page.waitForFunction(() => document.querySelectorAll('.search-source').length >= 1 && !document.querySelector('.search-empty'));
    await miles.liberer();
    for (let i = 0; i < 100 && finies.length < 3; i++) await page.waitForTimeout(50);
    assert.equal(finies.length, 3);
    // An answer that got through would be drawn right after it came.
    await page.waitForTimeout(200);
    const titres = await page.$$eval('.search-item-title', (es) => es.map((e) => e.textContent));
    assert.ok(titres.length > 0);
    assert.ok(titres.every((t) => !/Miles|So What|Kind of Blue/.test(t)), titres.join(', '));
  });

  test('arrows, Enter and Escape', async () => {
    const page = await ouvrir();
    await pretSur(page);
    await taper(page, 'miles');
    await page.waitForFunction(toutesLesSources);
    const toutes = await lignes(page);
    assert.equal(toutes[0], 'local:artist:1');

    await page.press('#search-input', 'ArrowUp');
    const actives = () => page.$$eval('.nav.actif', (es) => es.map((e) => e.dataset.cle));
    assert.deepEqual(await actives(), [toutes[toutes.length - 1]]);
    await page.press('#search-input', 'ArrowDown');
    assert.deepEqual(await actives(), [toutes[toutes.length - 1]], 'no wrapping');
    await page.press('#search-input', 'Escape');
    assert.equal(await page.inputValue('#search-input'), '');
    assert.equal(await visible(page, '#search-results'), false);
    assert.equal(await page.$eval('#app', (e) => e.className), '');

    await taper(page, 'miles');
    await page.waitForFunction(toutesLesSources);
    await page.press('#search-input', 'ArrowDown');
    await page.press('#search-input', 'ArrowUp');
    assert.deepEqual(await actives(), ['local:artist:1']);
    assert.equal(await page.$eval('.nav.actif', (e) => e.getAttribute('aria-selected')), 'true');
    assert.equal(await page.$eval('.search-item.actif .search-item-play', (e) => getComputedStyle(e).opacity), '1');
    await page.press('#search-input', 'Enter');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/play' });
    const [lecture] = await faux.requests({ method: 'POST', path: '/api/v1/zones/1/play' });
    assert.deepEqual(JSON.parse(lecture.body), { artist_id: 1 });
    assert.equal(lecture.headers['content-type'], 'application/json');
    assert.equal(await page.inputValue('#search-input'), '');
    assert.equal(await visible(page, '#search-results'), false);
    await attendreTexte(page, '#track-title', 'So What');

    // Enter without an active row plays the first result row.
    await taper(page, 'monk');
    await page.waitForSelector('.search-item');
    await page.press('#search-input', 'Enter');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/play', count: 2 });
    const corps = (await faux.requests({ method: 'POST', path: '/api/v1/zones/1/play' })).map((r) => JSON.parse(r.body));
    assert.deepEqual(corps[1], {
      source: 'tidal', source_id: '77000124', title: 'Blue Monk', artist_name: 'Thelonious Monk',
      album_title: 'Monk\'s Dream', cover_path: 'https://resources.tidal.example/images/md/640x640.jpg', duration_ms: 452000,
    });
    await attendreTexte(page, '#track-title', 'Blue Monk');
  });

  test('Enter while the typing delay runs searches at once and plays nothing of the last results', async () => {
    const page = await ouvrir({ horloge: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await taper(page, 'miles');
    await page.clock.runFor(250);
    await page.waitForFunction(toutesLesSources);
    // The clock stands still: only Enter can start the search.
    await taper(page, 'monk');
    await page.press('#search-input', 'Enter');
    await faux.waitFor({ path: '/api/v1/search', count: 6 });
    await page.waitForFunction(() => [...document.querySelectorAll('.search-item-title')].map((e) => e.textContent).join() === 'Blue Monk');
    assert.deepEqual((await faux.requests({ path: '/api/v1/search' })).slice(3).map((r) => r.query.q), ['monk', 'monk', 'monk']);
    assert.deepEqual(await faux.requests({ method: 'POST' }), []);
    assert.equal(await page.inputValue('#search-input'), 'monk');
    // The delay's end searches nothing more.
    await page.clock.runFor(250);
    await page.waitForTimeout(100);
    assert.equal((await faux.requests({ path: '/api/v1/search' })).length, 6);

    await page.press('#search-input', 'Enter');
    await faux.waitFor({ method: 'POST', path: '/api/v1/zones/1/play' });
    const [lecture] = await faux.requests({ method: 'POST', path: '/api/v1/zones/1/play' });
    assert.equal(JSON.parse(lecture.body).source_id, '77000124');
  });

  test('the pointer makes a row active, and it stays active across a new search', async () => {
    const page = await ouvrir();
    await pretSur(page);
    await taper(page, 'blue');
    await page.waitForFunction(toutesLesSources);
    await page.hover('[data-cle="local:album:11"]');
    assert.deepEqual(await page.$$eval('.nav.actif', (es) => es.map((e) => e.dataset.cle)), ['local:album:11']);
    // The list of the next search moves rows under a resting pointer: keep it away.
    await page.mouse.move(300, 10);
    await taper(page, 'blue t');
    await faux.waitFor({ path: '/api/v1/search', count: 6 });
    await page.waitForFunction(() => document.querySelectorAll('.search-source').length >= 1 && !document.querySelector('.search-empty'));
    assert.deepEqual(await page.$$eval('.nav.actif', (es) => es.map((e) => e.dataset.cle)), ['local:album:11']);
  });

  test('a cover that failed stays replaced by its letter when the list is drawn again', async () => {
    const artists = Array.from({ length: 5 }, (_, i) => ({ id: 7 + i, name: `zoé ${i}`, image_path: i === 0 ? 'casse.jpg' : null }));
    await faux.setState({ library: { artists, albums: [], tracks: [] } });
    await faux.route({ path: '/api/v1/library/artwork/casse.jpg', status: 404, body: 'non' });
    const page = await ouvrir();
    await pretSur(page);
    // The services never answer: a repaint of theirs before the cover failed would ask for it
    // again, rightly, and the count below would not be the one of the redraw.
    await retenir(page, recherche('qobuz'));
    await retenir(page, recherche('tidal'));
    await taper(page, 'z');
    await page.waitForFunction(() => document.querySelector('.search-item .vignette')?.classList.contains('vignette-repli'));
    // "Voir plus" with every row already there draws the list again at once: read the row in
    // the same turn, before an image could fail a second time.
    const apres = await page.evaluate(() => {
      document.querySelector('.search-more').click();
      const v = document.querySelector('.search-item .vignette');
      return [document.querySelectorAll('.search-item').length, v.className + '|' + v.textContent];
    });
    assert.deepEqual(apres, [5, 'vignette vignette-repli ronde|Z']);
    assert.equal((await faux.requests({ path: '/api/v1/library/artwork/casse.jpg' })).length, 1);
  });

  test('"Voir plus" shows what came, then asks the source again up to 50', async () => {
    const artists = Array.from({ length: 60 }, (_, i) => ({ id: 1000 + i, name: `Zed ${i}`, image_path: i === 0 ? 'casse.jpg' : null }));
    artists.push({ id: 2000, name: '  ', image_path: null });
    await faux.setState({ library: { artists, albums: [], tracks: [] } });
    await faux.route({ path: '/api/v1/library/artwork/casse.jpg', status: 404, body: 'non' });
    const page = await ouvrir();
    await pretSur(page);
    await taper(page, 'z');
    await page.waitForFunction(() => document.querySelectorAll('.search-source').length === 1 && !document.querySelector('.search-empty'));
    const compte = () => page.$$eval('.search-item', (es) => es.length);
    assert.equal(await compte(), 4);
    assert.equal(await texte(page, '.search-category'), 'Artistes · 60');
    // A cover that fails to load is replaced by the artist's letter.
    await page.waitForFunction(() => document.querySelector('.search-item .vignette')?.classList.contains('vignette-repli'));
    assert.equal(await page.$eval('.search-item .vignette', (e) => e.className + '|' + e.textContent), 'vignette vignette-repli ronde|Z');

    await page.click('.search-more');
    assert.equal(await compte(), 8);
    await page.click('.search-more');
    assert.equal(await compte(), 12);
    const jusquIci = (await faux.requests({ path: '/api/v1/search' })).map((r) => r.rawQuery);
    assert.equal(jusquIci.length, 3, jusquIci.join(', '));

    // Held, so that the pending state lasts until it was seen.
    const bibliotheque = await retenir(page, recherche('local'));
    await page.click('.search-more');
    await attendreTexte(page, '.search-source', 'Bibliothèque …');
    await bibliotheque.liberer();
    await page.waitForFunction(() => document.querySelector('.search-source').textContent === 'Bibliothèque');
    assert.equal(await compte(), 16);
    const demandes = (await faux.requests({ path: '/api/v1/search' })).map((r) => r.query.limit);
    assert.deepEqual(demandes.slice(3), ['24']);

    for (let i = 0; i < 3; i++) await page.click('.search-more');
    await page.waitForFunction(() => document.querySelectorAll('.search-item').length === 28 && document.querySelector('.search-source').textContent === 'Bibliothèque');
    for (let i = 0; i < 6; i++) await page.click('.search-more');
    await page.waitForFunction(() => document.querySelectorAll('.search-item').length === 50 && document.querySelector('.search-source').textContent === 'Bibliothèque');
    assert.deepEqual((await faux.requests({ path: '/api/v1/search', method: 'GET' })).map((r) => r.query.limit).slice(3), ['24', '48', '50']);
    // At the cap, and everything shown: no more "Voir plus".
    assert.equal(await page.$('.search-more'), null);
    // The list keeps its height and its heading in view while it scrolls.
    assert.equal(await page.$eval('#search-results', (e) => e.getBoundingClientRect().height), 360);
    await page.$eval('#search-results', (e) => { e.scrollTop = 600; });
    assert.equal(await page.$eval('.search-source', (e) => e.getBoundingClientRect().top - e.parentElement.getBoundingClientRect().top), 1);
  });

  test('every text from the server is set as text', async () => {
    await faux.setState({ library: { artists: [{ id: 1, name: '<img src=x onerror="window.__pris=1">', image_path: null }], albums: [], tracks: [] } });
    const page = await ouvrir();
    await pretSur(page);
    await taper(page, 'img');
    await page.waitForSelector('.search-item');
    assert.equal(await texte(page, '.search-item-title'), '<img src=x onerror="window.__pris=1">');
    assert.equal(await page.$eval('.search-item .vignette', (e) => e.textContent), '<');
    assert.equal(await page.evaluate(() => window.__pris), undefined);
  });
});

describe('settings', () => {
  test('the panel shows the address without "http://"; a typed address connects and is kept', async () => {
    const page = await ouvrir();
    await pretSur(page);
    await taper(page, 'blue');
    await page.waitForSelector('#search-results.visible');
    await page.click('#btn-settings');
    assert.equal(await page.inputValue('#search-input'), '');
    assert.equal(await visible(page, '#search-results'), false);
    assert.equal(await page.$eval('#settings-panel', (e) => e.style.display), 'block');
    for (const id of ['cover-container', 'track-info', 'progress-container', 'controls', 'volume-container', 'search-container']) {
      assert.equal(await visible(page, '#' + id), false, id);
    }
    assert.equal(await page.inputValue('#server-url'), faux.url.replace('http://', ''));
    assert.equal(await page.$eval('#option-demarrage', (e) => e.style.display), 'none');

    // Without the shell the network search finds nothing.
    await page.click('#btn-rechercher-serveurs');
    await attendreTexte(page, '#liste-serveurs .serveurs-etat', 'Aucun serveur trouvé. Vérifiez que Zolt Server tourne, ou tapez son adresse ci-dessous.');

    await page.click('#btn-settings-back');
    assert.equal(await visible(page, '#settings-panel'), false);
    assert.equal(await visible(page, '#cover-container'), true);

    // A second server on another loopback name of the same fake.
    const autre = faux.url.replace('127.0.0.1', 'localhost');
    await taperAdresse(page, '  ' + autre.replace('http://', '') + '/ ');
    await faux.clearRequests();
    await page.press('#server-url', 'Enter');
    await faux.waitFor({ path: '/api/v1/zones' });
    assert.equal(await visible(page, '#settings-panel'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), autre);
    const [donnees] = await faux.requests({ path: '/api/v1/widget/data' });
    assert.ok(donnees.headers.host.startsWith('localhost:'), donnees.headers.host);
    // The socket was closed and comes back on the new address.
    await faux.waitFor({ path: '/ws' });
    await faux.waitFor({ wsClients: 1, timeoutMs: 5000 });
    const ws = await faux.requests({ path: '/ws' });
    assert.ok(ws.some((r) => r.headers.host.startsWith('localhost:')), JSON.stringify(ws.map((r) => r.headers.host)));
  });
});

describe('server change', () => {
  test('a connection while the socket waits to reconnect makes one socket, to the new address', async () => {
    const page = await ouvrir({ horloge: true, sockets: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.down();
    await page.waitForFunction(() => window.__sockets[0].ferme !== null);
    await faux.up();
    const autre = faux.url.replace('127.0.0.1', 'localhost');
    await taperAdresse(page, autre);
    await faux.clearRequests();
    await page.click('#btn-connect');
    await faux.waitFor({ path: '/api/v1/zones' });
    await attendreTexte(page, '#server-label', 'Connecté');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__sockets.length), 1);
    await page.clock.runFor(1000);
    await faux.waitFor({ wsClients: 1 });
    await page.waitForTimeout(200);
    assert.deepEqual(await page.evaluate(() => window.__sockets.map((s) => s.url)), [faux.wsUrl, autre.replace('http', 'ws') + '/ws']);
  });

  test('an address the browser refuses a socket for keeps it trying with its back-off; a good address chosen later gets it at the next try', async () => {
    const page = await ouvrir({ horloge: true, sockets: true });
    await pretSur(page);
    await arreterLHorloge(page);
    // A port out of range: the page takes it, the socket's constructor throws.
    await taperAdresse(page, '127.0.0.1:99999');
    await page.click('#btn-connect');
    await page.waitForFunction(() => window.__sockets[0].ferme !== null);
    const refus = () => page.evaluate(() => window.__refus.length);
    for (const [i, delai] of [1000, 2000, 4000, 8000].entries()) {
      await page.clock.runFor(delai - 1);
      await page.waitForTimeout(50);
      assert.equal(await refus(), i, `nothing before ${delai} ms`);
      await page.clock.runFor(1);
      await page.waitForFunction((k) => window.__refus.length === k + 1, i);
    }
    assert.deepEqual(await page.evaluate(() => [...new Set(window.__refus.map((r) => r.url))]), ['ws://127.0.0.1:99999/ws']);

    // The user mends the address a while later, the next try being 16 s away.
    await page.clock.runFor(5000);
    const autre = faux.url.replace('127.0.0.1', 'localhost');
    await taperAdresse(page, autre);
    await page.click('#btn-connect');
    await attendreTexte(page, '#server-label', 'Connecté');
    await page.clock.runFor(6000);
    await faux.waitFor({ wsClients: 1 });
    assert.deepEqual(await page.evaluate(() => window.__sockets.map((s) => s.url)), [faux.wsUrl, autre.replace('http', 'ws') + '/ws']);
    assert.equal(await refus(), 4);
  });
});

describe('a server chosen while it is down', () => {
  test('is set up once it answers: its zone, reported to the shell, and its track', async () => {
    // B has one zone of its own, which A does not have.
    const b = await demarrerFaux({
      state: {
        zones: [{ zone_id: 7, name: 'Terrasse', state: 'playing', position_ms: 1000, volume: 0.4, volume_curve: 'linear', now_playing: { track_id: 70, title: 'Naima', artist_name: 'John Coltrane', album_title: 'Giant Steps', duration_ms: 261000 } }],
      },
    });
    try {
      await b.down();
      const trouves = [{ nom: 'B', url: b.url, hote: 'b.local', version: null, cle: 'B._zolt-server._tcp.local.' }];
      const page = await ouvrir({ horloge: true, pont: { decouvrir_serveurs: { valeur: trouves }, choisir_serveur: { valeur: b.url } } });
      await pretSur(page);
      await arreterLHorloge(page);
      // "Choisir un serveur…" from the shell, then the server found.
      await page.evaluate(() => window.__emettre('choisir-serveur'));
      await page.click('.serveur');
      await attendreTexte(page, '#server-label', 'Déconnecté');
      await page.clock.runFor(10000);
      await page.waitForTimeout(200);
      assert.equal(await texte(page, '#server-label'), 'Déconnecté');
      assert.equal(await page.$eval('#server-status', (e) => e.className), 'offline');

      await b.up();
      await page.clock.runFor(10000);
      await attendreTexte(page, '#track-title', 'Naima');
      await page.waitForFunction(() => document.querySelector('#zone-select option')?.value === '7');
      assert.deepEqual(
        await page.$$eval('#zone-select option', (os) => os.map((o) => [o.value, o.textContent, o.selected])),
        [['7', 'Terrasse', true]]
      );
      assert.equal(await texte(page, '#server-label'), 'Connecté');
      assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args), [{ zoneId: 1 }, { zoneId: 7 }]);
      await page.click('#btn-next');
      await b.waitFor({ method: 'POST', path: '/api/v1/zones/7/next' });
      assert.deepEqual((await b.requests({ method: 'POST' })).map((r) => r.path), ['/api/v1/zones/7/next']);
    } finally {
      await b.stop();
    }
  });
});

describe('volume orders', () => {
  const CHEMIN = '/api/v1/zones/1/volume';
  // The volumes the fake received from one host of the page's, in the order they came, as the
  // slider's points of zone 1's curve (the page's floating-point gain and Node's may differ in
  // their last bit).
  const recus = async (chemin = CHEMIN, hote = '127.0.0.1') =>
    (await faux.requests({ method: 'PUT', path: chemin }))
      .filter((r) => r.headers.host.startsWith(hote + ':'))
      .map((r) => C.positionDuCurseur(JSON.parse(r.body).volume, 'db60'));
  async function jusqua(fait, ms = 15000) {
    const fin = Date.now() + ms;
    while (!(await fait())) {
      if (Date.now() > fin) return false;
      await new Promise((r) => setTimeout(r, 50));
    }
    return true;
  }
  // One input event of the slider, as one step of a drag makes.
  const poser = (page, points) => page.$eval('#volume-slider', (s, v) => {
    s.value = String(v);
    s.dispatchEvent(new Event('input', { bubbles: true }));
  }, points);
  // A drag: one input event every `pasMs` of the page's own time.
  const glisser = (page, valeurs, pasMs) => page.evaluate(async ([vs, pas]) => {
    const s = document.getElementById('volume-slider');
    for (const v of vs) {
      s.value = String(v);
      s.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, pas));
    }
  }, [valeurs, pasMs]);
  const DE_21_A_60 = Array.from({ length: 40 }, (_, i) => 21 + i);
  // A page on a paused clock whose order for 70 is under way: the server holds the orders that
  // `aussi` lets through too (all, by default) until `tenus.liberer()`.
  async function septanteEnCours(aussi = () => true, pont = undefined) {
    const page = await ouvrir({ horloge: true, requetes: true, pont });
    await pretSur(page);
    await arreterLHorloge(page);
    const tenus = await retenir(page, (u) => u.pathname === CHEMIN && aussi(u));
    await poser(page, 70);
    assert.ok(await jusqua(async () => tenus.nombre() === 1));
    return { page, tenus };
  }

  for (const delai of [600, 1000, 2000]) {
    test(`a one-second drag on a server that answers in ${delai} ms: one order open at a time, the value let go at reaches it last`, async () => {
      const page = await ouvrir({ requetes: true });
      await pretSur(page);
      await faux.route({ method: 'PUT', path: CHEMIN, delayMs: delai });
      await glisser(page, DE_21_A_60, 25);
      assert.ok(await jusqua(async () => (await recus()).at(-1) === 60), `last received: ${(await recus()).at(-1)}`);
      assert.ok(await jusqua(async () => (await notees(page, CHEMIN)).every((r) => r.fin !== null)));

      const ordres = await notees(page, CHEMIN);
      for (let i = 1; i < ordres.length; i++) {
        assert.ok(ordres[i].envoi >= ordres[i - 1].fin, `order ${i} went out before order ${i - 1} was answered`);
      }
      // Sent in the order set, the first step first, none of them twice.
      const points = await recus();
      assert.equal(points.length, ordres.length);
      assert.equal(points[0], 21);
      for (let i = 1; i < points.length; i++) assert.ok(points[i] > points[i - 1], `out of order: ${points}`);
      // The value let go at went out as the order before it ended, and reached the server within
      // one answer's time of that end.
      const arrivees = (await faux.requests({ method: 'PUT', path: CHEMIN })).map((r) => r.time_ms);
      const finDuPrecedent = arrivees.at(-2) + delai;
      assert.ok(arrivees.at(-1) - finDuPrecedent < delai, `arrived ${arrivees.at(-1) - finDuPrecedent} ms after the order before it ended`);
      // The slider stayed where it was let go.
      assert.equal(await page.inputValue('#volume-slider'), '60');
    });
  }

  test('on a server that answers before the next step, every step of a drag goes out', async () => {
    const page = await ouvrir({ requetes: true });
    await pretSur(page);
    for (const [k, points] of [30, 31, 32, 33, 34, 35].entries()) {
      await poser(page, points);
      assert.ok(await jusqua(async () => {
        const ordres = await notees(page, CHEMIN);
        return ordres.length === k + 1 && ordres[k].fin !== null;
      }), `step ${points} did not go out`);
    }
    assert.deepEqual(await recus(), [30, 31, 32, 33, 34, 35]);
  });

  test('a value set while one is under way replaces the one waiting; server volumes stay off until the last is answered', async () => {
    const { page, tenus } = await septanteEnCours();
    await poser(page, 80);
    await poser(page, 90);
    // Past the 3 s after the last move, while the order for 70 is under way and 90 waits.
    await page.clock.runFor(3500);
    await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: 0.2 } });
    await faux.push({ type: 'playback.position', data: { zone_id: 1, position_ms: 200000 } });
    await attendreTexte(page, '#time-current', '3:20');
    assert.equal(await page.inputValue('#volume-slider'), '90');
    assert.equal(tenus.nombre(), 1);

    await tenus.liberer();
    assert.ok(await jusqua(async () => (await recus()).length === 2));
    assert.ok(await jusqua(async () => (await notees(page, CHEMIN)).every((r) => r.fin !== null)));
    assert.deepEqual(await recus(), [70, 90]);
    // Answered, with the 3 s long past: the server's volume shows again.
    assert.ok(await jusqua(async () => {
      await faux.push({ type: 'playback.volume', data: { zone_id: 1, volume: 0.5 } });
      return (await texte(page, '#volume-value')) === '89';
    }));
  });

  test('an order given up after a period lets the value waiting go out', async () => {
    const page = await ouvrir({ horloge: true, requetes: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.route({ method: 'PUT', path: CHEMIN, mode: 'no-answer', times: 1 });
    await poser(page, 70);
    await faux.waitFor({ method: 'PUT', path: CHEMIN });
    await poser(page, 90);
    const [ordre] = await notees(page, CHEMIN);
    await avancerJusqua(page, ordre.envoi + 9999);
    assert.equal((await notees(page, CHEMIN)).length, 1);
    await page.clock.runFor(1);
    assert.ok(await jusqua(async () => (await recus()).length === 2));
    assert.deepEqual(await recus(), [70, 90]);
  });

  test('a value waiting goes to the zone it was set on', async () => {
    const { page, tenus } = await septanteEnCours();
    await poser(page, 90);
    await page.selectOption('#zone-select', '2');
    await attendreTexte(page, '#track-title', 'Blue Train');
    await tenus.liberer();
    assert.ok(await jusqua(async () => (await recus()).length === 2));
    assert.deepEqual(await recus(), [70, 90]);
    assert.deepEqual(await recus('/api/v1/zones/2/volume'), []);
  });

  const changements = [
    ['typed in the page', async (page, autre) => {
      await taperAdresse(page, autre);
      await page.click('#btn-connect');
    }],
    ['made by the shell', (page, autre) => page.evaluate((a) => window.__emettre('nouveau-serveur', a), autre)],
  ];
  for (const [nom, changer] of changements) {
    test(`a change of server ${nom} drops the value waiting, and the new server's orders do not wait for the old one's`, async () => {
      const { page, tenus } = await septanteEnCours((u) => u.hostname === '127.0.0.1', {});
      await poser(page, 90);
      const autre = faux.url.replace('127.0.0.1', 'localhost');
      await changer(page, autre);
      await faux.waitFor({ path: '/api/v1/zones', count: 2 });
      await page.waitForFunction(() => document.querySelector('#zone-select option') !== null);
      await poser(page, 50);
      assert.ok(await jusqua(async () => (await recus(CHEMIN, 'localhost')).length === 1), 'the new server had no order');
      assert.equal(tenus.nombre(), 1);

      await tenus.liberer();
      assert.ok(await jusqua(async () => (await notees(page, CHEMIN)).every((r) => r.fin !== null)));
      await poser(page, 40);
      assert.ok(await jusqua(async () => (await recus(CHEMIN, 'localhost')).length === 2));
      assert.deepEqual(await recus(), [70]);
      assert.deepEqual(await recus(CHEMIN, 'localhost'), [50, 40]);
    });
  }
});

describe('a request that never ends', () => {
  const DONNEES = '/api/v1/widget/data';
  // The fake's record of a held request, once its connection closed (`garder` picks among the
  // path's records).
  async function fermee(chemin, rang = 0, garder = () => true) {
    let rec;
    for (let i = 0; i < 50 && !(rec = (await faux.requests({ path: chemin })).filter(garder)[rang]).closed_ms; i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(rec.closed_ms, `${chemin} #${rang} still open`);
  }
  // Every text the connection label takes from now on.
  const suivreLEtat = (page) => page.evaluate(() => {
    const label = document.getElementById('server-label');
    window.__etats = [];
    new MutationObserver(() => window.__etats.push(label.textContent)).observe(label, { characterData: true, childList: true, subtree: true });
  });
  const etatsVus = (page) => page.evaluate(() => window.__etats);

  test('a refresh still waiting when the next is due is abandoned then and counts as failed; the next goes out', async () => {
    const page = await ouvrir({ horloge: true, requetes: true });
    await pretSur(page);
    await arreterLHorloge(page);
    const avant = (await notees(page, DONNEES)).length;
    await faux.route({ path: DONNEES, mode: 'no-answer', times: 2 });
    await faux.clearRequests();

    await page.clock.runFor(10000);
    await faux.waitFor({ path: DONNEES });
    const retenue = (await notees(page, DONNEES))[avant];
    // Not a moment before the next one is due.
    await avancerJusqua(page, retenue.envoi + 9999);
    await page.waitForTimeout(300);
    assert.equal((await notees(page, DONNEES)).length, avant + 1);
    assert.equal((await notees(page, DONNEES))[avant].abandon, null);
    assert.equal(await texte(page, '#server-label'), 'Connecté');

    await page.clock.runFor(1);
    await faux.waitFor({ path: DONNEES, count: 2 });
    await attendreTexte(page, '#server-label', 'Déconnecté');
    assert.equal(await page.$eval('#server-status', (e) => e.className), 'offline');
    assert.equal((await notees(page, DONNEES))[avant].abandon, retenue.envoi + 10000);
    await fermee(DONNEES, 0);

    // The second is abandoned in its turn; the third is answered.
    await page.clock.runFor(10000);
    await faux.waitFor({ path: DONNEES, count: 3 });
    await attendreTexte(page, '#server-label', 'Connecté');
    await fermee(DONNEES, 1);
    const refreshs = (await notees(page, DONNEES)).slice(avant);
    assert.equal(refreshs.length, 3);
    assert.deepEqual(refreshs.map((r) => r.envoi - retenue.envoi), [0, 10000, 20000]);
    // One waits at a time: each ended before the next went out.
    assert.deepEqual(refreshs.map((r) => r.abandon && r.abandon - retenue.envoi), [10000, 20000, null]);
    assert.equal(await page.$eval('#server-status', (e) => e.className), '');
  });

  test("a refresh abandoned once the user left its server shows nothing there; the new server's goes out", async () => {
    const page = await ouvrir({ horloge: true, requetes: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.route({ path: DONNEES, mode: 'no-answer', times: 1 });
    await faux.clearRequests();
    await page.clock.runFor(10000);
    await faux.waitFor({ path: DONNEES });

    // The user connects to another server (the same fake under another name), which answers.
    const autre = faux.url.replace('127.0.0.1', 'localhost');
    await taperAdresse(page, autre);
    await page.click('#btn-connect');
    await faux.waitFor({ path: '/api/v1/zones' });
    await suivreLEtat(page);
    await faux.clearRequests();

    await page.clock.runFor(10000);
    const surA = (await notees(page, DONNEES)).filter((r) => r.url.startsWith(faux.url));
    assert.notEqual(surA.at(-1).abandon, null);
    const [donnees] = await faux.waitFor({ path: DONNEES }).then(() => faux.requests({ path: DONNEES }));
    assert.ok(donnees.headers.host.startsWith('localhost:'), donnees.headers.host);
    // Time for the page to read what came.
    await page.waitForTimeout(500);
    assert.ok(!(await etatsVus(page)).includes('Déconnecté'), (await etatsVus(page)).join(', '));
    assert.equal(await texte(page, '#server-label'), 'Connecté');
  });

  // A zone picked in the menu, with the page's clock stopped: the set-up's time limit runs from
  // the instant its request went out.
  const casDuMenu = [
    // [the request held, what the page shows once it is given up]
    ['widget data', DONNEES, async (page) => {
      // A failed set-up: the zone does not change, and the zone list puts the menu back on it.
      await attendreJournal(page, /init:/);
      assert.equal((await etatsVus(page))[0], 'Déconnecté');
      await page.waitForFunction(() => document.getElementById('zone-select').value === '1');
      assert.equal(await texte(page, '#track-title'), 'So What');
      await page.clock.runFor(10000);
      await attendreTexte(page, '#server-label', 'Connecté');
    }],
    ['zone list', '/api/v1/zones', async (page) => {
      // Ignored, as a zone list that failed: the menu keeps the user's choice.
      await page.waitForTimeout(300);
      assert.doesNotMatch(page.journal.join('\n'), /init:/);
      assert.deepEqual(await etatsVus(page), []);
      assert.equal(await texte(page, '#track-title'), 'Blue Train');
      assert.deepEqual(await page.$$eval('#zone-select option', (os) => os.map((o) => o.selected)), [false, true, false]);
    }],
  ];
  for (const [nom, chemin, ensuite] of casDuMenu) {
    test(`a zone set-up whose ${nom} never comes gives it up one period after it went out`, async () => {
      const page = await ouvrir({ horloge: true, requetes: true });
      await pretSur(page);
      await arreterLHorloge(page);
      const avant = (await notees(page, chemin)).length;
      await faux.route({ path: chemin, mode: 'no-answer', times: 1 });
      await faux.clearRequests();
      await suivreLEtat(page);
      await page.selectOption('#zone-select', '2');
      await faux.waitFor({ path: chemin });
      const retenue = (await notees(page, chemin))[avant];
      await avancerJusqua(page, retenue.envoi + 9999);
      assert.equal((await notees(page, chemin))[avant].abandon, null);
      await page.clock.runFor(1);
      assert.equal((await notees(page, chemin))[avant].abandon, retenue.envoi + 10000);
      await fermee(chemin, 0);
      await ensuite(page);
    });
  }

  test('a zone set-up at load whose widget data never comes is given up, and a later refresh sets the zone up', async () => {
    await faux.route({ path: DONNEES, mode: 'no-answer', times: 1 });
    const page = await ouvrir({ horloge: true, requetes: true });
    await faux.waitFor({ path: DONNEES });
    await arreterLHorloge(page);
    await page.clock.runFor(10000);
    assert.notEqual((await notees(page, DONNEES))[0].abandon, null);
    await fermee(DONNEES, 0);
    await attendreJournal(page, /init:/);
    await periodesJusqua(page, async () => (await texte(page, '#track-title')) === 'So What');
    await page.waitForFunction(() => document.getElementById('zone-select').value === '1');
    assert.equal(await texte(page, '#server-label'), 'Connecté');
  });

  // The user's commands, each held by the fake with no answer, the page's clock stopped: one
  // period after it went out it is given up, its connection closed, and it fails as a refused one
  // does.
  const salonEnPause = async () => {
    const { zones } = await faux.state();
    await faux.setState({ zones: zones.map((z) => (z.zone_id === 1 ? { ...z, state: 'paused' } : z)) });
  };
  const sansErreur = async (page) => {
    await page.waitForTimeout(200);
    assert.deepEqual(page.journal.filter((l) => /^(error|pageerror)/.test(l)), []);
  };
  const avecLIcone = (attendue) => async (page) => {
    await sansErreur(page);
    assert.deepEqual(await icone(page), attendue);
  };
  const glisser = (page) => page.$eval('#volume-slider', (s) => {
    s.value = '70';
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const lireUnResultat = async (page) => {
    await taper(page, 'monk');
    await page.clock.runFor(250);
    await page.waitForSelector('.search-item');
    await page.click('.search-item');
  };
  const ordres = [
    // [the command, its method and path, the fake's state before the load, how it is sent,
    //  what the page shows once it was given up]
    ['pause', 'POST', '/api/v1/zones/1/pause', null, (p) => p.click('#btn-play'), avecLIcone(EN_LECTURE)],
    ['resume', 'POST', '/api/v1/zones/1/resume', salonEnPause, (p) => p.click('#btn-play'), avecLIcone(EN_PAUSE)],
    ['next', 'POST', '/api/v1/zones/1/next', null, (p) => p.click('#btn-next'), sansErreur],
    ['previous', 'POST', '/api/v1/zones/1/previous', null, (p) => p.click('#btn-prev'), sansErreur],
    ['volume', 'PUT', '/api/v1/zones/1/volume', null, glisser, sansErreur],
    ['play of a search result', 'POST', '/api/v1/zones/1/play', null, lireUnResultat,
      (p) => attendreJournal(p, /^error: play .*no answer within 10000 ms/m)],
  ];
  for (const [nom, methode, chemin, poser, envoyer, ensuite] of ordres) {
    test(`${nom}: a command never answered is given up one period after it went out`, async () => {
      if (poser) await poser();
      const page = await ouvrir({ horloge: true, requetes: true });
      await pretSur(page);
      await arreterLHorloge(page);
      await faux.route({ method: methode, path: chemin, mode: 'no-answer', times: 1 });
      await faux.clearRequests();
      await envoyer(page);
      await faux.waitFor({ method: methode, path: chemin });
      const [ordre] = await notees(page, chemin);
      await avancerJusqua(page, ordre.envoi + 9999);
      await page.waitForTimeout(200);
      assert.equal((await notees(page, chemin))[0].abandon, null);
      assert.equal((await faux.requests({ method: methode, path: chemin }))[0].closed_ms, undefined);
      await page.clock.runFor(1);
      assert.equal((await notees(page, chemin))[0].abandon, ordre.envoi + 10000);
      await fermee(chemin, 0, (r) => r.method === methode);
      await ensuite(page);
      assert.equal((await notees(page, chemin)).length, 1);
    });
  }

  // One source of a search held by the fake: given up one period after it went out, it ends as a
  // failed one, and the list with it.
  const RECHERCHE = '/api/v1/search';
  const blocs = (page) => page.$$eval('#search-results .search-source, #search-results .search-empty', (es) => es.map((e) => e.textContent));
  const rien = { path: RECHERCHE, json: {} };
  const lesSources = [
    // [the source held, what the others find, what they answer, the list while it waits, once it was given up]
    ['local', 'nothing', rien, ['Bibliothèque', 'Recherche…'], ['Aucun résultat']],
    ['qobuz', 'nothing', rien, [], ['Aucun résultat']],
    ['tidal', 'nothing', rien, [], ['Aucun résultat']],
    ['local', 'something', null, ['Bibliothèque', 'Recherche…', 'Qobuz', 'TIDAL'], ['Qobuz', 'TIDAL']],
  ];
  for (const [cle, trouve, autres, pendant, apres] of lesSources) {
    test(`a search whose ${cle} source never answers, the others finding ${trouve}, gives it up one period after it went out`, async () => {
      const page = await ouvrir({ horloge: true, requetes: true });
      await pretSur(page);
      await arreterLHorloge(page);
      if (autres) await faux.route(autres);
      await faux.route({ path: RECHERCHE, query: { sources: cle }, mode: 'no-answer' });
      await faux.clearRequests();
      await taper(page, 'blu');
      await page.clock.runFor(250);
      await faux.waitFor({ path: RECHERCHE, count: 3 });
      // The others' answers read: the list shows what it will until the held one ends.
      await page.waitForFunction((c) => window.__requetes.filter((r) =>
        new URL(r.url).searchParams.get('sources') !== c && r.url.includes('/api/v1/search?') && r.lue !== null).length === 2, cle);
      const laSienne = async () => (await notees(page, RECHERCHE)).filter((r) => new URL(r.url).searchParams.get('sources') === cle);
      const [tenue] = await laSienne();
      await avancerJusqua(page, tenue.envoi + 9999);
      await page.waitForTimeout(200);
      assert.equal((await laSienne())[0].abandon, null);
      assert.deepEqual(await blocs(page), pendant);
      await page.clock.runFor(1);
      assert.equal((await laSienne())[0].abandon, tenue.envoi + 10000);
      await fermee(RECHERCHE, 0, (r) => r.query.sources === cle);
      await page.waitForFunction((b) => JSON.stringify([...document.querySelectorAll('#search-results .search-source, #search-results .search-empty')]
        .map((e) => e.textContent)) === b, JSON.stringify(apres));
      assert.equal((await laSienne()).length, 1);
    });
  }

  test('a held search is still cancelled at once by a newer one, whose held sources are given up one period after they went out', async () => {
    const page = await ouvrir({ horloge: true, requetes: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.route({ path: RECHERCHE, mode: 'no-answer' });
    await faux.clearRequests();
    await taper(page, 'miles');
    await page.clock.runFor(250);
    await faux.waitFor({ path: RECHERCHE, count: 3 });
    await page.clock.runFor(3000);
    await taper(page, 'coltrane');
    await page.clock.runFor(250);
    await faux.waitFor({ path: RECHERCHE, count: 6 });
    const notes = await notees(page, RECHERCHE);
    const nouvelle = notes[3].envoi;
    assert.deepEqual(notes.map((r) => new URL(r.url).searchParams.get('q')), ['miles', 'miles', 'miles', 'coltrane', 'coltrane', 'coltrane']);
    assert.deepEqual(notes.map((r) => r.abandon), [nouvelle, nouvelle, nouvelle, null, null, null]);
    for (let rang = 0; rang < 3; rang++) await fermee(RECHERCHE, rang);
    assert.equal(await texte(page, '#search-results .search-empty'), 'Recherche…');

    await avancerJusqua(page, nouvelle + 10000);
    assert.deepEqual((await notees(page, RECHERCHE)).map((r) => r.abandon), [nouvelle, nouvelle, nouvelle, nouvelle + 10000, nouvelle + 10000, nouvelle + 10000]);
    for (let rang = 3; rang < 6; rang++) await fermee(RECHERCHE, rang);
    await attendreTexte(page, '#search-results .search-empty', 'Aucun résultat');
  });

  test('clicks a hung server holds free their connections once given up: what waited behind them goes out, and no click later than a period after it was made', async () => {
    // Chromium, as the web view, has six connections to a server: six clicks held take them all.
    const SUIVANTE = '/api/v1/zones/1/next';
    const suivantes = async () => (await faux.requests({ method: 'POST', path: SUIVANTE })).length;
    const page = await ouvrir({ horloge: true, requetes: true });
    await pretSur(page);
    await arreterLHorloge(page);
    await faux.route({ method: 'POST', path: SUIVANTE, mode: 'no-answer' });
    await faux.clearRequests();
    // Eight at one instant: the last two wait for a connection.
    for (let i = 0; i < 8; i++) await page.click('#btn-next');
    await faux.waitFor({ method: 'POST', path: SUIVANTE, count: 6 });
    const t0 = (await notees(page, SUIVANTE))[0].envoi;
    // A ninth, five seconds later; the refresh due in the period waits too.
    await page.clock.runFor(5000);
    await page.click('#btn-next');
    await avancerJusqua(page, t0 + 9999);
    await page.waitForTimeout(500);
    assert.equal(await suivantes(), 6);
    // None since the six took the connections.
    const sixieme = (await faux.requests({ method: 'POST', path: SUIVANTE }))[5].time_ms;
    assert.deepEqual((await faux.requests({ path: DONNEES })).filter((r) => r.time_ms >= sixieme), []);

    await faux.clearRoutes();
    await page.clock.runFor(1);
    const clics = await notees(page, SUIVANTE);
    assert.deepEqual(clics.map((r) => r.envoi - t0), [0, 0, 0, 0, 0, 0, 0, 0, 5000]);
    assert.deepEqual(clics.map((r) => r.abandon && r.abandon - t0), [10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, null]);
    for (let rang = 0; rang < 6; rang++) await fermee(SUIVANTE, rang);
    // At that same instant of the page's clock, what waited goes out: the refresh, the ninth
    // click (answered now), and a new click at once. The two given up as they waited never go
    // out: they are given up before the first six free their connections.
    await faux.waitFor({ path: DONNEES });
    await page.waitForFunction(() => window.__requetes.filter((r) => r.url.endsWith('/next'))[8].fin !== null);
    await page.waitForTimeout(500);
    assert.equal(await suivantes(), 7);
    await page.click('#btn-next');
    await faux.waitFor({ method: 'POST', path: SUIVANTE, count: 8 });
    // However long after, no click given up goes out.
    await page.clock.runFor(20000);
    await page.waitForTimeout(500);
    assert.equal(await suivantes(), 8);
    await attendreTexte(page, '#server-label', 'Connecté');
  });
});

describe('an answer from a server left while it waited', () => {
  // The page is on A when one of A's requests is held; the user connects to B, which is set up
  // with its one zone; then A's request ends. Whatever A says, the page stays as B set it up.
  const zoneDeB = (zone_id) => ({
    zone_id, name: 'Terrasse', state: 'playing', position_ms: 1000, volume: 0.4, volume_curve: 'linear',
    now_playing: { track_id: 70, title: 'Naima', artist_name: 'John Coltrane', album_title: 'Giant Steps', duration_ms: 261000 },
  });
  const choisirLaZone2 = (page) => page.selectOption('#zone-select', '2');
  const unePeriode = (page) => page.clock.runFor(10000);
  const repond = (r) => r.continue();
  const echoue = (r) => r.abort('connectionrefused');
  const cas = [
    // [what A was asked, the path held, what sends it, how it ends, B's zone]
    ['a zone set-up, answered', '/api/v1/widget/data', choisirLaZone2, repond, 7],
    ['a zone set-up, failed', '/api/v1/widget/data', choisirLaZone2, echoue, 7],
    ['the zone list of a zone set-up', '/api/v1/zones', choisirLaZone2, repond, 7],
    // B's zone has an id that A has too, so that A's widget data would find it.
    ['a refresh, answered', '/api/v1/widget/data', unePeriode, repond, 1],
    ['a refresh, failed', '/api/v1/widget/data', unePeriode, echoue, 1],
    ['a pause, answered', '/api/v1/zones/1/pause', (page) => page.click('#btn-play'), repond, 7],
  ];
  const vue = (page) => page.evaluate(() => ({
    titre: document.getElementById('track-title').textContent,
    artiste: document.getElementById('track-artist').textContent,
    etat: document.getElementById('server-label').textContent,
    point: document.getElementById('server-status').className,
    temps: document.getElementById('time-current').textContent,
    pause: getComputedStyle(document.getElementById('icon-pause')).display,
    zones: [...document.querySelectorAll('#zone-select option')].map((o) => [o.value, o.textContent, o.selected]),
    zonesSignalees: window.__appels.filter((a) => a.cmd === 'select_zone').map((a) => a.args.zoneId),
  }));

  for (const [nom, chemin, envoyer, fin, zoneB] of cas) {
    test(`${nom}: the page stays on the new server`, async () => {
      const b = await demarrerFaux({ state: { zones: [zoneDeB(zoneB)] } });
      try {
        const trouves = [{ nom: 'B', url: b.url, hote: 'b.local', version: null, cle: 'B._zolt-server._tcp.local.' }];
        const page = await ouvrir({ horloge: true, pont: { decouvrir_serveurs: { valeur: trouves }, choisir_serveur: { valeur: b.url } } });
        await pretSur(page);
        await arreterLHorloge(page);
        const deA = (u) => u.origin === faux.url && u.pathname === chemin;
        const attente = await retenir(page, deA);
        await envoyer(page);
        for (let i = 0; i < 50 && attente.nombre() < 1; i++) await page.waitForTimeout(100);
        assert.equal(attente.nombre(), 1);

        await page.evaluate(() => window.__emettre('choisir-serveur'));
        await page.click('.serveur');
        await attendreTexte(page, '#track-title', 'Naima');
        await page.waitForFunction(() => [...document.querySelectorAll('#zone-select option')].map((o) => o.textContent).join() === 'Terrasse');
        const surB = await vue(page);
        assert.equal(surB.etat, 'Connecté');
        assert.deepEqual(surB.zones, [[String(zoneB), 'Terrasse', true]]);
        assert.equal(surB.zonesSignalees.at(-1), zoneB);

        const finie = page.waitForEvent(fin === echoue ? 'requestfailed' : 'requestfinished', (r) => deA(new URL(r.url())));
        await attente.liberer(fin);
        await finie;
        // Time for the page to read what came.
        let apres = await vue(page);
        for (let i = 0; i < 10 && JSON.stringify(apres) === JSON.stringify(surB); i++) {
          await page.waitForTimeout(100);
          apres = await vue(page);
        }
        assert.deepEqual(apres, surB);

        await page.click('#btn-next');
        await b.waitFor({ method: 'POST', path: `/api/v1/zones/${zoneB}/next` });
        assert.deepEqual((await b.requests({ method: 'POST' })).map((r) => r.path), [`/api/v1/zones/${zoneB}/next`]);
        assert.deepEqual((await faux.requests({ method: 'POST' })).filter((r) => r.path !== chemin), []);
      } finally {
        await b.stop();
      }
    });
  }

  test('on the same server a late zone set-up still applies: the last answer wins', async () => {
    const page = await ouvrir({ pont: {} });
    await pretSur(page);
    // Only the first set-up's widget data is held.
    let tenir = true;
    const attente = await retenir(page, (u) => tenir && u.pathname === '/api/v1/widget/data');
    await page.selectOption('#zone-select', '2');
    for (let i = 0; i < 50 && attente.nombre() < 1; i++) await page.waitForTimeout(100);
    assert.equal(attente.nombre(), 1);
    tenir = false;
    await page.selectOption('#zone-select', '3');
    await page.waitForFunction(() => window.__appels.filter((a) => a.cmd === 'select_zone').length === 2);
    await attente.liberer();
    await attendreTexte(page, '#track-title', 'Blue Train');
    await page.waitForFunction(() => document.getElementById('zone-select').value === '2');
    assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1, 3, 2]);
  });
});

describe('with the shell bridge', () => {
  test('the shell address wins over page storage and is stored', async () => {
    const page = await ouvrir({ serveur: 'http://127.0.0.1:9', pont: { get_server_url: { valeur: faux.url + '/' } } });
    await pretSur(page);
    assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), faux.url);
    const noms = (await appels(page)).map((a) => a.cmd);
    assert.deepEqual(noms.slice(0, 2), ['get_demarrer_serveur_local', 'get_server_url']);
    assert.ok(noms.indexOf('select_zone') > 0);
    assert.ok(noms.includes('choix_serveur_demande'));
    assert.equal(await visible(page, '#settings-panel'), false);
  });

  test('a failing get_server_url keeps the page address', async () => {
    const page = await ouvrir({ pont: { get_server_url: { erreur: 'refusé' }, select_zone: { erreur: 'non' } } });
    await pretSur(page);
    assert.equal(await texte(page, '#server-label'), 'Connecté');
  });

  test('a pending chooser request opens the settings and lists the servers found', async () => {
    const trouves = [
      { nom: 'Salon de Marc', url: faux.url, hote: 'marc.local', version: '2.1', cle: 'Salon de Marc._zolt-server._tcp.local.' },
      { nom: '', url: 'http://127.0.0.1:9', hote: 'x', version: null, cle: 'x._zolt-server._tcp.local.' },
    ];
    const page = await ouvrir({
      pont: {
        choix_serveur_demande: { valeur: true },
        decouvrir_serveurs: { valeur: trouves, retenue: true },
        choisir_serveur: { valeur: faux.url },
      },
    });
    await page.waitForFunction(() => document.getElementById('settings-panel').style.display === 'block');
    await attendreTexte(page, '#liste-serveurs .serveurs-etat', 'Recherche sur le réseau…');
    assert.equal(await page.$eval('#btn-rechercher-serveurs', (b) => b.disabled), true);
    // A second request while the search runs starts nothing.
    await page.evaluate(() => window.__emettre('choisir-serveur'));
    await page.evaluate(() => window.__liberer('decouvrir_serveurs'));
    await page.waitForSelector('.serveur');
    assert.equal(await page.$eval('#btn-rechercher-serveurs', (b) => b.disabled), false);
    assert.equal((await appels(page, 'decouvrir_serveurs')).length, 1);
    assert.deepEqual(
      await page.$$eval('.serveur', (bs) => bs.map((b) => [b.className, b.querySelector('.serveur-nom').textContent, b.querySelector('.serveur-detail').textContent])),
      [
        ['serveur actuel', 'Salon de Marc', faux.url.replace('http://', '') + ' · v2.1'],
        ['serveur', '127.0.0.1:9', '127.0.0.1:9'],
      ]
    );
    assert.equal(await page.$eval('.serveur.actuel .serveur-nom', (e) => getComputedStyle(e, '::after').content), '" ✓"');

    await faux.clearRequests();
    await page.click('.serveur:nth-child(2)');
    await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'choisir_serveur'));
    assert.deepEqual((await appels(page, 'choisir_serveur')).map((a) => a.args), [{ url: 'http://127.0.0.1:9', cle: 'x._zolt-server._tcp.local.' }]);
    // The shell kept another address: the page follows it (storage keeps its own).
    await faux.waitFor({ path: '/api/v1/widget/data' });
    assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), 'http://127.0.0.1:9');
  });

  test('a typed address is handed to the shell with no key, and the shell address is adopted', async () => {
    const page = await ouvrir({ pont: { choisir_serveur: { valeur: faux.url } } });
    await pretSur(page);
    await taperAdresse(page, '127.0.0.1:9');
    await faux.clearRequests();
    await page.click('#btn-connect');
    await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'choisir_serveur'));
    assert.deepEqual((await appels(page, 'choisir_serveur')).map((a) => a.args), [{ url: 'http://127.0.0.1:9', cle: null }]);
    await faux.waitFor({ path: '/api/v1/zones' });
    assert.equal(await texte(page, '#server-label'), 'Connecté');
    // An empty field does nothing.
    await taperAdresse(page, '   ');
    await page.click('#btn-connect');
    assert.equal(await page.$eval('#settings-panel', (e) => e.style.display), 'block');
    assert.equal((await appels(page, 'choisir_serveur')).length, 1);
  });

  test('a failing choisir_serveur keeps the page address', async () => {
    const page = await ouvrir({ pont: { choisir_serveur: { erreur: 'Adresse invalide' } } });
    await pretSur(page);
    await taperAdresse(page, faux.url.replace('127.0.0.1', 'localhost'));
    await page.click('#btn-connect');
    await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'choisir_serveur'));
    await page.waitForFunction(() => document.getElementById('server-label').textContent === 'Connecté');
    await attendreJournal(page, /choisir_serveur:/);
    assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), faux.url.replace('127.0.0.1', 'localhost'));
  });

  test('two servers picked in quick succession: the page ends on the second, whatever order the shell answers in', async () => {
    const b = await demarrerFaux({ state: { zones: [{ zone_id: 7, name: 'Terrasse', state: 'paused', position_ms: 0, volume: 0.4, now_playing: { track_id: 70, title: 'Naima' } }] } });
    try {
      const premier = faux.url.replace('127.0.0.1', 'localhost');
      let repondreAuPremier;
      const reponseAuPremier = new Promise((r) => { repondreAuPremier = r; });
      // The shell keeps each address, and answers the first pick last.
      const coquille = {
        choisir_serveur: async ({ url }) => {
          if (url === premier) await reponseAuPremier;
          return url;
        },
      };
      const page = await ouvrir({ pont: {}, coquille, sockets: true });
      await pretSur(page);
      for (const adresse of [premier, b.url]) {
        await taperAdresse(page, adresse);
        await page.click('#btn-connect');
      }
      await attendreTexte(page, '#track-title', 'Naima');
      repondreAuPremier();
      await page.waitForFunction(() => window.__appels.filter((a) => a.cmd === 'choisir_serveur' && 'reponse' in a).length === 2);
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), b.url);
      assert.equal(await texte(page, '#track-title'), 'Naima');
      assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args.zoneId), [1, 7]);
      await page.click('#btn-next');
      await b.waitFor({ method: 'POST', path: '/api/v1/zones/7/next' });
      assert.deepEqual(await faux.requests({ method: 'POST' }), []);
      await b.waitFor({ wsClients: 1 });
      assert.equal(await page.evaluate(() => window.__sockets.at(-1).url), b.wsUrl);
    } finally {
      await b.stop();
    }
  });

  test('the shell event opens the chooser, refilling the address field', async () => {
    const page = await ouvrir({ pont: { decouvrir_serveurs: { valeur: [] } } });
    await pretSur(page);
    await taperAdresse(page, 'en cours de frappe');
    await page.evaluate(() => window.__emettre('choisir-serveur'));
    assert.equal(await page.inputValue('#server-url'), faux.url.replace('http://', ''));
    await attendreTexte(page, '#liste-serveurs .serveurs-etat', 'Aucun serveur trouvé. Vérifiez que Zolt Server tourne, ou tapez son adresse ci-dessous.');
    assert.equal((await appels(page, 'decouvrir_serveurs')).length, 1);
    // The request is answered: asked at start-up, and again so that the shell forgets it.
    const questions = () => appels(page, 'choix_serveur_demande');
    for (let i = 0; i < 50 && (await questions()).length < 2; i++) await page.waitForTimeout(100);
    assert.equal((await questions()).length, 2);
  });

  test('a chooser request opens the chooser once, whether the page listened or was loaded after it', async () => {
    // The shell's side: its menu sets the request, the question answers it and forgets it.
    let demande = false;
    const coquille = {
      choix_serveur_demande: () => {
        const d = demande;
        demande = false;
        return d;
      },
    };
    const page = await ouvrir({ pont: { decouvrir_serveurs: { valeur: [] } }, coquille });
    const reglages = () => page.$eval('#settings-panel', (e) => e.style.display);
    // A load (the first one, or a new one), up to the start-up question answered: once the stub
    // has the answer, the page has acted on it.
    async function charger(recharger) {
      if (recharger) await page.reload();
      await pretSur(page);
      await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'choix_serveur_demande' && 'reponse' in a));
    }
    await charger(false);
    assert.equal(await reglages(), 'none');

    // The menu while the page listens: the event opens the chooser, and the request is used up.
    demande = true;
    await page.evaluate(() => window.__emettre('choisir-serveur'));
    assert.equal(await reglages(), 'block');
    for (let i = 0; i < 50 && demande; i++) await page.waitForTimeout(100);
    await charger(true);
    assert.equal(await reglages(), 'none');

    // The menu while no page listened: the next load opens the chooser, once.
    demande = true;
    await charger(true);
    assert.equal(await reglages(), 'block');
    await attendreTexte(page, '#liste-serveurs .serveurs-etat', 'Aucun serveur trouvé. Vérifiez que Zolt Server tourne, ou tapez son adresse ci-dessous.');
    assert.equal(demande, false);
    await charger(true);
    assert.equal(await reglages(), 'none');
  });

  test('the start-server option shows only with an answer from the shell, and writes back', async () => {
    const page = await ouvrir({ pont: { get_demarrer_serveur_local: { valeur: true } } });
    await pretSur(page);
    await page.click('#btn-settings');
    assert.equal(await visible(page, '#option-demarrage'), true);
    assert.equal(await page.isChecked('#demarrer-serveur'), true);
    assert.equal(await texte(page, 'label.option'), 'Démarrer le serveur Zolt s\'il ne tourne pas');
    assert.equal(await texte(page, '.option-aide'), 'Au lancement du widget, si le serveur est sur cet ordinateur (localhost) et ne répond pas.');
    await page.click('label.option');
    await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'set_demarrer_serveur_local'));
    assert.deepEqual((await appels(page, 'set_demarrer_serveur_local')).map((a) => a.args), [{ actif: false }]);
    // Read again at each opening.
    assert.equal((await appels(page, 'get_demarrer_serveur_local')).length, 2);

    const sansReponse = await ouvrir({ pont: { get_demarrer_serveur_local: { erreur: 'non' } } });
    await pretSur(sansReponse);
    await sansReponse.click('#btn-settings');
    await sansReponse.waitForTimeout(100);
    assert.equal(await visible(sansReponse, '#option-demarrage'), false);
  });

  test('expand and close go to the shell', async () => {
    const page = await ouvrir({ pont: { set_display_mode: { erreur: 'refusé' } } });
    await pretSur(page);
    await page.click('#btn-expand');
    await page.click('#btn-close');
    await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'window.hide'));
    assert.deepEqual((await appels(page, 'set_display_mode')).map((a) => a.args), [{ full: true }]);
    await attendreJournal(page, /set_display_mode/);
  });
});

describe("the shell's new server address", () => {
  // B: another server, with one zone of its own.
  const etatDeB = {
    zones: [{ zone_id: 7, name: 'Terrasse', state: 'playing', position_ms: 1000, volume: 0.4, volume_curve: 'linear', now_playing: { track_id: 70, title: 'Naima', artist_name: 'John Coltrane', album_title: 'Giant Steps', duration_ms: 261000 } }],
  };
  const emettre = (page, payload) => page.evaluate((p) => window.__emettre('nouveau-serveur', p), payload);

  const avantLaReponse = [
    // [what page storage holds, the address the shell read before its change]
    ['page storage on a dead server', 'http://127.0.0.1:9', 'http://127.0.0.1:9'],
    ['page storage already on the new server', null, 'http://127.0.0.1:9'],
  ];
  for (const [nom, stockage, ancienne] of avantLaReponse) {
    test(`heard before the shell's answer to get_server_url, which does not undo it (${nom})`, async () => {
      const page = await ouvrir({
        serveur: stockage || faux.url, sockets: true,
        pont: { get_server_url: { valeur: ancienne, retenue: true } },
      });
      await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'get_server_url'));
      // Subscribed before the question, so that a change made while the shell answers it reaches the page.
      const [ecoute, rang] = await page.evaluate(() => [
        window.__ecoutes.find((e) => e.nom === 'nouveau-serveur'),
        window.__appels.findIndex((a) => a.cmd === 'get_server_url'),
      ]);
      assert.ok(ecoute && ecoute.apres <= rang, JSON.stringify(ecoute));

      await emettre(page, faux.url);
      await page.evaluate(() => window.__liberer('get_server_url'));
      await pretSur(page);
      await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'choix_serveur_demande'));
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), faux.url);
      assert.deepEqual(page.demandes.filter((u) => u.startsWith(ancienne + '/')), []);
      assert.deepEqual(await page.evaluate(() => window.__sockets.map((s) => s.url)), [faux.wsUrl]);
      // One zone set-up.
      assert.deepEqual((await appels(page, 'select_zone')).map((a) => a.args), [{ zoneId: 1 }]);
      assert.deepEqual(await appels(page, 'choisir_serveur'), []);
    });
  }

  test('heard after load: taken as if chosen in the page, its socket at once, without asking the shell back', async () => {
    const b = await demarrerFaux({ state: etatDeB });
    try {
      const page = await ouvrir({ horloge: true, sockets: true, pont: { decouvrir_serveurs: { valeur: [] } } });
      await pretSur(page);
      await arreterLHorloge(page);
      await page.evaluate(() => { window.__document = 1; });
      // The old server went away long enough for the socket to wait 30 s between its tries.
      await faux.down();
      const dernierFerme = () => page.waitForFunction(() => window.__sockets[window.__sockets.length - 1].ferme !== null);
      await dernierFerme();
      for (const delai of [1000, 2000, 4000, 8000, 16000]) {
        const n = await page.evaluate(() => window.__sockets.length);
        await page.clock.runFor(delai);
        await page.waitForFunction((k) => window.__sockets.length === k + 1, n);
        await dernierFerme();
      }
      // The user is in the settings.
      await page.click('#btn-settings');

      await emettre(page, b.url + '/');
      // The clock stands still: nothing waits for a timer.
      await b.waitFor({ wsClients: 1 });
      await page.waitForFunction(() => window.__appels.some((a) => a.cmd === 'select_zone' && a.args.zoneId === 7));
      await attendreTexte(page, '#track-title', 'Naima');
      await page.waitForFunction(() => document.querySelector('#zone-select option')?.value === '7');
      assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), b.url);
      assert.equal(await page.$eval('#settings-panel', (e) => e.style.display), 'block');
      assert.equal(await page.inputValue('#server-url'), b.url.replace('http://', ''));
      assert.deepEqual(await appels(page, 'decouvrir_serveurs'), []);
      assert.deepEqual(await appels(page, 'choisir_serveur'), []);
      assert.equal(await page.evaluate(() => window.__document), 1);

      // The old server's waiting try is gone.
      await faux.up();
      await page.clock.runFor(30000);
      await page.waitForTimeout(300);
      const urls = await page.evaluate(() => window.__sockets.map((s) => s.url));
      assert.deepEqual(urls.filter((u) => u !== faux.wsUrl), [b.wsUrl]);
      assert.equal(urls.length, 7);
      assert.deepEqual(await faux.ws().then((w) => w.clients), []);
      await page.click('#btn-settings-back');
      await page.click('#btn-next');
      await b.waitFor({ method: 'POST', path: '/api/v1/zones/7/next' });

      // What the user typed in the field stays.
      await taperAdresse(page, 'nas:8888');
      await emettre(page, faux.url);
      await page.waitForFunction(() => window.__appels.filter((a) => a.cmd === 'select_zone').length === 3);
      assert.equal(await page.inputValue('#server-url'), 'nas:8888');
    } finally {
      await b.stop();
    }
  });

  test("a search open then is asked again of the new server; the old one's answers are dropped", async () => {
    const b = await demarrerFaux({ state: { ...etatDeB, library: { artists: [{ id: 9, name: 'Miles Zed', image_path: null }], albums: [], tracks: [] }, services: {} } });
    try {
      const page = await ouvrir({ pont: {} });
      await pretSur(page);
      const deA = await retenir(page, (u) => u.origin === faux.url && u.pathname === '/api/v1/search');
      await taper(page, 'miles');
      for (let i = 0; i < 50 && deA.nombre() < 3; i++) await page.waitForTimeout(100);
      assert.equal(deA.nombre(), 3);
      await emettre(page, b.url);
      await page.waitForFunction(() => [...document.querySelectorAll('.search-item-title')].map((e) => e.textContent).join() === 'Miles Zed');
      await deA.liberer();
      await page.waitForTimeout(300);
      assert.deepEqual(await page.$$eval('.search-item-title', (es) => es.map((e) => e.textContent)), ['Miles Zed']);
      assert.equal(await page.inputValue('#search-input'), 'miles');
      await attendreTexte(page, '#track-title', 'Naima');
      await page.press('#search-input', 'Enter');
      await b.waitFor({ method: 'POST', path: '/api/v1/zones/7/play' });
      assert.deepEqual(JSON.parse((await b.requests({ method: 'POST' }))[0].body), { artist_id: 9 });
    } finally {
      await b.stop();
    }
  });

  test('an event without an address, or with the one in use, changes nothing', async () => {
    const page = await ouvrir({ sockets: true, pont: {} });
    await pretSur(page);
    await faux.clearRequests();
    for (const payload of [null, '', '  / ', faux.url, ` ${faux.url}// `]) await emettre(page, payload);
    await page.waitForTimeout(300);
    assert.deepEqual(await faux.requests(), []);
    assert.equal(await page.evaluate(() => window.__sockets.length), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('zolt-server')), faux.url);
    assert.equal((await appels(page, 'select_zone')).length, 1);
  });
});
