'use strict';
// The page's contract with the server, under node --test.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = path.join(__dirname, '..', '..', 'ui', 'contrat.js');
const C = require(SOURCE);
const B = 'http://192.0.2.1:8888';

test('exports the contract object with its members in order', () => {
  assert.deepEqual(Object.keys(C), [
    'SERVEUR_PAR_DEFAUT', 'actionDuClavier', 'ligneDeServeur', 'estServeurActuel',
    'normaliserServeur', 'urlDePochette', 'PAR_CATEGORIE', 'CATEGORIES', 'NOMS_DE_CATEGORIE',
    'LIMITE_INITIALE', 'PLAFOND_DE_LIMITE', 'SERVICES_DE_RECHERCHE', 'urlDeRecherche',
    'urlDeRechercheDeService', 'resultatsLocaux', 'resultatsDeService', 'voirPlus', 'aEncore',
    'corpsDeLecture', 'urlDeVignette', 'listeDeZones', 'gainPerceptif', 'positionPerceptive',
    'positionDuCurseur', 'gainDuCurseur', 'corpsDeVolume', 'lireEvenement',
  ]);
  assert.equal(C.SERVEUR_PAR_DEFAUT, 'http://localhost:8888');
  assert.deepEqual({ ...C.PAR_CATEGORIE }, { artists: 4, albums: 6, tracks: 6 });
  assert.deepEqual([...C.CATEGORIES], ['artists', 'albums', 'tracks']);
  assert.deepEqual({ ...C.NOMS_DE_CATEGORIE }, { artists: 'Artistes', albums: 'Albums', tracks: 'Titres' });
  assert.equal(C.LIMITE_INITIALE, 12);
  assert.equal(C.PLAFOND_DE_LIMITE, 50);
  assert.deepEqual(C.SERVICES_DE_RECHERCHE.map((s) => ({ ...s })), [
    { cle: 'qobuz', nom: 'Qobuz' },
    { cle: 'tidal', nom: 'TIDAL' },
  ]);
});

test('as a classic script it defines ZoltContrat and nothing else, in strict mode', () => {
  const code = fs.readFileSync(SOURCE, 'utf8');
  assert.match(code, /^(\/\/.*\n)*'use strict';/);
  const global = {};
  global.self = global;
  const ctx = vm.createContext(global);
  const avant = new Set(Object.getOwnPropertyNames(vm.runInContext('this', ctx)));
  vm.runInContext(code, ctx);
  const ajoutes = Object.getOwnPropertyNames(vm.runInContext('this', ctx)).filter((k) => !avant.has(k));
  assert.deepEqual(ajoutes, ['ZoltContrat']);
  assert.deepEqual(Object.keys(global.ZoltContrat), Object.keys(C));
  // Without `self` it falls back on the wrapper's `this`.
  const nu = vm.createContext({});
  vm.runInContext(code, nu);
  assert.equal(typeof vm.runInContext('ZoltContrat.normaliserServeur', nu), 'function');
});

test('normaliserServeur', () => {
  const cas = [
    [undefined, ''],
    [null, ''],
    ['', ''],
    [0, ''],
    [false, ''],
    ['   ', ''],
    ['///', ''],
    ['  192.168.1.20:8888/ ', 'http://192.168.1.20:8888'],
    ['https://zolt.example:8443///', 'https://zolt.example:8443'],
    ['HTTPS://Zolt.example', 'HTTPS://Zolt.example'],
    ['Http://x:1', 'Http://x:1'],
    ['ftp://x', 'http://ftp://x'],
    ['http://', 'http://http:'],
    ['localhost:8888', 'http://localhost:8888'],
    ['[::1]:8888', 'http://[::1]:8888'],
  ];
  for (const [entree, attendu] of cas) assert.equal(C.normaliserServeur(entree), attendu, String(entree));
});

test('urlDePochette', () => {
  const cas = [
    [undefined, null],
    ['', null],
    ['covers/', null],
    ['https://cdn.example/a.jpg', 'https://cdn.example/a.jpg'],
    ['HTTP://cdn.example/a.jpg', 'HTTP://cdn.example/a.jpg'],
    ['/api/v1/library/artwork/ab cd', B + '/api/v1/library/artwork/ab cd'],
    ['covers/ab cd.jpg', B + '/api/v1/library/artwork/ab%20cd.jpg'],
    ['3f2a9c', B + '/api/v1/library/artwork/3f2a9c'],
    ["/data/x/l'été (1)!*.jpg", B + "/api/v1/library/artwork/l'%C3%A9t%C3%A9%20(1)!*.jpg"],
    ['a?b#c', B + '/api/v1/library/artwork/a%3Fb%23c'],
  ];
  for (const [chemin, attendu] of cas) assert.equal(C.urlDePochette(B, chemin), attendu, String(chemin));
});

test('urlDeVignette', () => {
  const cas = [
    [undefined, null],
    ['', null],
    ['dir/', null],
    ['/api/v1/library/artwork/abc', B + '/api/v1/library/artwork/abc?size=80'],
    ['/api/v1/library/artwork/proxy?url=x', B + '/api/v1/library/artwork/proxy?url=x'],
    ['/api/v1/library/artwork/proxy', B + '/api/v1/library/artwork/proxy'],
    ['/api/v1/library/artwork/proxy/x', B + '/api/v1/library/artwork/proxy/x'],
    ['/api/v1/library/artwork/abc?x=1', B + '/api/v1/library/artwork/abc?x=1'],
    ['/api/v1/library/artwork/a/b', B + '/api/v1/library/artwork/a/b'],
    ['/api/v1/library/artwork/proxyx', B + '/api/v1/library/artwork/proxyx?size=80'],
    ['/api/v1/other', B + '/api/v1/other'],
    [B + '/api/v1/library/artwork/abc', B + '/api/v1/library/artwork/abc'],
    [B + 'x/a.jpg', B + '/api/v1/library/artwork/proxy?url=' + encodeURIComponent(B + 'x/a.jpg')],
    ['https://img.example/a b.jpg?w=1&h=2', B + '/api/v1/library/artwork/proxy?url=https%3A%2F%2Fimg.example%2Fa%20b.jpg%3Fw%3D1%26h%3D2'],
    ['abc', B + '/api/v1/library/artwork/abc?size=80'],
    ['covers/ab cd.jpg', B + '/api/v1/library/artwork/ab%20cd.jpg?size=80'],
  ];
  for (const [chemin, attendu] of cas) assert.equal(C.urlDeVignette(B, chemin), attendu, String(chemin));
  assert.equal(C.urlDeVignette(B, 'abc', 200), B + '/api/v1/library/artwork/abc?size=200');
  // With no base address every remote cover goes through the relay.
  assert.equal(C.urlDeVignette('', 'http://a/b'), '/api/v1/library/artwork/proxy?url=http%3A%2F%2Fa%2Fb');
});

test('search addresses', () => {
  assert.equal(C.urlDeRecherche(B, 'daft punk & co'), B + '/api/v1/search?q=daft%20punk%20%26%20co&limit=12&sources=local');
  assert.equal(C.urlDeRecherche(B, 'é', 24), B + '/api/v1/search?q=%C3%A9&limit=24&sources=local');
  assert.equal(C.urlDeRechercheDeService(B, 'x', 'qobuz'), B + '/api/v1/search?q=x&limit=12&sources=qobuz');
  assert.equal(C.urlDeRechercheDeService(B, 'x', 'tidal', 50), B + '/api/v1/search?q=x&limit=50&sources=tidal');
});

const vide = (total = null, aSuite = false) => ({ items: [], total, aSuite });

test('resultatsLocaux reads the library block', () => {
  const reponse = {
    local: {
      artists: [{ id: 3, name: 'Daft Punk', image_path: 'a.jpg' }, { id: '4', name: 'texte' }, { id: 7.5, name: 'x' }, null],
      albums: [{ id: 10, title: 'Discovery', artist_name: 'Daft Punk', cover_path: '' }],
      tracks: [
        { id: 20, title: 'One More Time', artist_name: 'Daft Punk', album_title: 'Discovery', cover_path: '/api/v1/library/artwork/c' },
        { id: 21, title: 5, artist_name: '', album_title: 'Seul' },
        { id: 22 },
      ],
      totals: { artists: 37, albums: -1, tracks: '3' },
      has_more: { artists: 1, albums: false },
    },
    services: { qobuz: { tracks: [] } },
  };
  assert.deepEqual(C.resultatsLocaux(reponse), {
    artists: {
      items: [{ source: 'local', type: 'artist', id: 3, title: 'Daft Punk', subtitle: '', cover: 'a.jpg' }],
      total: 37,
      aSuite: true,
    },
    albums: {
      items: [{ source: 'local', type: 'album', id: 10, title: 'Discovery', subtitle: 'Daft Punk', cover: null }],
      total: null,
      aSuite: false,
    },
    tracks: {
      items: [
        { source: 'local', type: 'track', id: 20, title: 'One More Time', subtitle: 'Daft Punk — Discovery', cover: '/api/v1/library/artwork/c' },
        { source: 'local', type: 'track', id: 21, title: '', subtitle: 'Seul', cover: null },
        { source: 'local', type: 'track', id: 22, title: '', subtitle: '', cover: null },
      ],
      total: null,
      aSuite: false,
    },
  });
});

test('resultatsLocaux: old replies, odd replies', () => {
  const ancien = C.resultatsLocaux({ artists: [{ id: 1, name: 'A' }], totals: { artists: 0 } });
  assert.deepEqual(ancien.artists, { items: [{ source: 'local', type: 'artist', id: 1, title: 'A', subtitle: '', cover: null }], total: 0, aSuite: false });
  for (const r of [null, undefined, 'x', 42, [], { local: 'x', totals: 'x', has_more: [] }]) {
    assert.deepEqual(C.resultatsLocaux(r), { artists: vide(), albums: vide(), tracks: vide() }, JSON.stringify(r));
  }
});

test('resultatsDeService', () => {
  const tracks = [
    { source_id: 'q1', title: 'T1', artist_name: 'A', album_title: 'L', cover_path: 'https://img/q1.jpg', duration_ms: 180000, disponible: true },
    { source_id: 0, title: 'T0', artist_name: null },
    { source_id: 'q2', title: 'Indisponible', disponible: false },
    { source_id: '', title: 'vide' },
    { source_id: Infinity, title: 'inf' },
    { id: 5, title: 'sans source_id' },
  ];
  const reponse = {
    local: {},
    services: {
      qobuz: {
        tracks,
        albums: [{ source_id: 77, title: 'Album', artist_name: 'A', cover_path: 'https://img/a.jpg' }],
        artists: [{ source_id: 'x', name: 'jamais lu' }],
      },
    },
  };
  const r = C.resultatsDeService(reponse, 'qobuz', 6);
  assert.deepEqual(r.artists, { items: [], total: 0, aSuite: false });
  assert.deepEqual(r.albums, {
    items: [{ source: 'qobuz', type: 'album', id: '77', title: 'Album', subtitle: 'A', cover: 'https://img/a.jpg' }],
    total: null,
    aSuite: false,
  });
  // Six raw entries against a limit of six: the page was full, more may exist.
  assert.equal(r.tracks.aSuite, true);
  assert.equal(r.tracks.total, null);
  assert.deepEqual(r.tracks.items, [
    { source: 'qobuz', type: 'track', id: 'q1', title: 'T1', subtitle: 'A — L', cover: 'https://img/q1.jpg', artist_name: 'A', album_title: 'L', duration_ms: 180000 },
    { source: 'qobuz', type: 'track', id: '0', title: 'T0', subtitle: '', cover: null, artist_name: null, album_title: null, duration_ms: undefined },
  ]);
  assert.ok('duration_ms' in r.tracks.items[1]);
  assert.equal(C.resultatsDeService(reponse, 'qobuz').tracks.aSuite, false);

  for (const rep of [null, {}, { services: null }, { services: { tidal: {} } }, { services: { qobuz: [] } }, { services: { qobuz: 'x' } }]) {
    assert.equal(C.resultatsDeService(rep, 'qobuz'), null, JSON.stringify(rep));
  }
  assert.equal(C.resultatsDeService({ services: {} }, 'constructor'), null);
  assert.deepEqual(C.resultatsDeService({ services: { tidal: {} } }, 'tidal'), {
    artists: { items: [], total: 0, aSuite: false },
    albums: { items: [], total: null, aSuite: false },
    tracks: { items: [], total: null, aSuite: false },
  });
});

test('voirPlus and aEncore walk the library artists as far as the cap', () => {
  const cat = (n, aSuite = true) => ({ items: Array.from({ length: n }, (_, i) => i), total: 200, aSuite });
  // rows received, rows shown, current limit -> new shown, new limit, more?
  const pas = [
    [12, 4, 12, 8, null],
    [12, 8, 12, 12, null],
    [12, 12, 12, 16, 24],
    [24, 16, 24, 20, null],
    [24, 24, 24, 28, 48],
    [48, 48, 48, 52, 50],
    [50, 52, 50, 56, null],
  ];
  for (const [recus, visibles, limite, nv, nl] of pas) {
    assert.deepEqual(C.voirPlus(cat(recus), visibles, 4, limite), { visibles: nv, limite: nl }, `${recus}/${visibles}/${limite}`);
  }
  assert.deepEqual(C.voirPlus(cat(12, false), 12, 4, 12), { visibles: 16, limite: null });
  assert.deepEqual(C.voirPlus(cat(12, false), 100, 6, 12), { visibles: 106, limite: null });
  assert.deepEqual(C.voirPlus(undefined, 0, 6, 12), { visibles: 6, limite: null });
  assert.deepEqual(C.voirPlus({ items: [], aSuite: true }, 0, 6, 12), { visibles: 6, limite: 24 });

  const encore = [
    [undefined, 4, 12, false],
    [{ aSuite: true }, 4, 12, false],
    [cat(12, false), 4, 12, true],
    [cat(12, false), 12, 12, false],
    [cat(12, true), 12, 12, true],
    [cat(50, true), 50, 50, false],
    [cat(50, true), 48, 50, true],
  ];
  for (const [c, visibles, limite, attendu] of encore) assert.equal(C.aEncore(c, visibles, limite), attendu);
});

test('corpsDeLecture', () => {
  const cas = [
    [{ source: 'local', type: 'album', id: 10 }, { album_id: 10 }],
    [{ source: 'local', type: 'artist', id: 3 }, { artist_id: 3 }],
    [{ source: 'local', type: 'track', id: 20 }, { track_id: 20 }],
    [{ type: 'playlist', id: 4 }, { track_id: 4 }],
    [{ source: '', type: 'album', id: 1 }, { album_id: 1 }],
    [{ source: 'qobuz', type: 'album', id: 77 }, { source: 'qobuz', streaming_album_id: '77' }],
    [
      { source: 'tidal', type: 'track', id: 'x9', title: 'T', subtitle: 'A — L', cover: 'https://img/c', artist_name: 'A', album_title: 'L', duration_ms: 1000 },
      { source: 'tidal', source_id: 'x9', title: 'T', artist_name: 'A', album_title: 'L', cover_path: 'https://img/c', duration_ms: 1000 },
    ],
    [
      { source: 'qobuz', type: 'track', id: '0', title: '', cover: null, artist_name: null, duration_ms: undefined },
      { source: 'qobuz', source_id: '0', title: null, artist_name: null, album_title: null, cover_path: null },
    ],
    [{ source: 'qobuz', type: 'artist', id: 5 }, { source: 'qobuz', source_id: '5', title: null, artist_name: null, album_title: null, cover_path: null }],
  ];
  for (const [item, corps] of cas) {
    const r = C.corpsDeLecture(item);
    assert.deepEqual(r, corps);
    assert.deepEqual(Object.keys(r), Object.keys(corps), 'key order');
  }
  assert.equal('duration_ms' in C.corpsDeLecture({ source: 'qobuz', type: 'track', id: 'a', duration_ms: NaN }), false);
});

test('listeDeZones', () => {
  const z = [{ id: 1 }];
  assert.equal(C.listeDeZones(z), z);
  assert.equal(C.listeDeZones({ zones: z }), z);
  for (const r of [null, undefined, {}, { zones: {} }, 'x', 3]) assert.deepEqual(C.listeDeZones(r), []);
});

test('volume curve: known points', () => {
  const proche = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-8 * Math.max(1, b), `${msg}: ${a} vs ${b}`);
  const db60 = [
    [0, 0],
    [1, 0.00019952623],
    [5, 0.00099763116],
    [10, 0.001995262314968879],
    [50, Math.pow(10, -1.5)],
    [90, Math.pow(10, -0.3)],
    [100, 1],
  ];
  for (const [n, g] of db60) proche(C.gainDuCurseur(n, 'db60'), g, `db60 ${n}`);
  assert.equal(C.gainDuCurseur(10, 'db60'), 0.001995262314968879);
  for (const [n, g] of [[0, 0], [37, 0.37], [100, 1], [150, 1], [-5, 0], ['42', 0.42], ['x', 0], [Infinity, 0]]) {
    assert.equal(C.gainDuCurseur(n, 'linear'), g, `linear ${n}`);
  }
  assert.equal(C.gainDuCurseur(200, 'db60'), 1);

  assert.equal(C.gainPerceptif(-1), 0);
  assert.equal(C.gainPerceptif(NaN), 0);
  assert.equal(C.gainPerceptif(1.2), 1);
  assert.equal(C.positionPerceptive(0), 0);
  assert.equal(C.positionPerceptive(-2), 0);
  assert.equal(C.positionPerceptive(NaN), 0);
  assert.equal(C.positionPerceptive(3), 1);
  proche(C.positionPerceptive(0.001), 0.001 / 0.001995262314968879 * 0.1, 'below the knee');
  proche(C.positionPerceptive(Math.pow(10, -1.5)), 0.5, 'half');
});

test('volume curve: every point comes back, both curves', () => {
  for (const courbe of ['db60', 'linear']) {
    let precedent = -1;
    for (let n = 0; n <= 100; n++) {
      const g = C.gainDuCurseur(n, courbe);
      assert.ok(g > precedent || n === 0, `${courbe} ${n} rises`);
      precedent = g;
      assert.equal(C.positionDuCurseur(g, courbe), n, `${courbe} ${n}`);
      assert.deepEqual(C.corpsDeVolume(n, courbe), { volume: g });
      // Rounded down: the position of a gain never sends a louder one back.
      const juste = g * 0.999 + 1e-7;
      if (juste <= 1) assert.ok(C.gainDuCurseur(C.positionDuCurseur(juste, courbe), courbe) <= juste + 1e-12);
    }
  }
});

test('positionDuCurseur: published volumes', () => {
  const cas = [
    [0.5, 'db60', 89],
    [0.5, 'linear', 50],
    [0.0316, 'db60', 49],
    [1, 'db60', 100],
    [1, 'linear', 100],
    [1.5, 'db60', 39],
    [1.5, 'linear', 1],
    [150, 'db60', 100],
    [150, 'linear', 100],
    [-1, 'db60', 0],
    [-1, 'linear', 0],
    [undefined, 'db60', 0],
    ['abc', 'linear', 0],
    [NaN, 'linear', 0],
    [0.0001, 'db60', 0],
    [0.0002, 'db60', 1],
  ];
  for (const [v, courbe, points] of cas) assert.equal(C.positionDuCurseur(v, courbe), points, `${v} ${courbe}`);
  // Moving a db60 zone at 0.5 up to 90 points sends 10^-0.3.
  assert.ok(Math.abs(C.corpsDeVolume(90, 'db60').volume - 0.50119) < 1e-5);
});

test('lireEvenement', () => {
  const ev = (type, data) => ({ type, data });
  const cas = [
    [ev('playback.started', { zone_id: 2, title: 'T' }), 'piste'],
    [ev('playback.track_changed', { zone_id: 2, now_playing: { title: 'T' } }), 'piste'],
    [ev('playback.paused', { zone_id: 2 }), 'pause'],
    [ev('playback.resumed', { zone_id: 2 }), 'reprise'],
    [ev('playback.stopped', { zone_id: 2 }), 'arret'],
    [ev('playback.position', { zone_id: 2, position_ms: 5 }), 'position'],
    [ev('playback.seek', { zone_id: 2, position_ms: 5 }), 'position'],
    [ev('playback.volume', { zone_id: 2, volume: 0.4 }), 'volume'],
    [ev('playback.volume', { zone_id: 2, volume: '0.4' }), null],
    [ev('playback.volume', { zone_id: 2 }), null],
    [ev('zone.volume_externe', { zone_id: 2, volume: 0.4 }), null],
    [ev('playback.paused', { zone_id: '2' }), null],
    [ev('playback.paused', { zone_id: 3 }), null],
    [ev('playback.paused', {}), null],
    [ev('playback.paused', null), null],
    [ev('constructor', { zone_id: 2 }), null],
    [ev('PLAYBACK.PAUSED', { zone_id: 2 }), null],
    [{ data: { zone_id: 2 } }, null],
    [null, null],
    ['playback.paused', null],
  ];
  for (const [message, genre] of cas) {
    const r = C.lireEvenement(message, 2);
    if (genre === null) assert.equal(r, null, JSON.stringify(message));
    else assert.deepEqual(r, { genre, data: message.data });
  }
  // A message that names no zone is ignored even when the page has none either.
  assert.equal(C.lireEvenement(ev('playback.paused', {}), undefined), null);
});

test('actionDuClavier', () => {
  const espace = { code: 'Space', key: ' ' };
  const cas = [
    [espace, 'BODY', 'lecture-pause'],
    [{ key: ' ' }, 'DIV', 'lecture-pause'],
    [{ code: 'Space' }, undefined, 'lecture-pause'],
    [espace, 'input', null],
    [espace, 'TEXTAREA', null],
    [espace, 'SELECT', null],
    [espace, 'button', null],
    [{ ...espace, shiftKey: true }, 'BODY', null],
    [{ ...espace, metaKey: true }, 'BODY', null],
    [{ ...espace, ctrlKey: true }, 'BODY', null],
    [{ ...espace, altKey: true }, 'BODY', null],
    [{ ...espace, defaultPrevented: true }, 'BODY', null],
    [{ code: 'Enter', key: 'Enter' }, 'BODY', null],
    [null, 'BODY', null],
  ];
  for (const [e, balise, attendu] of cas) assert.equal(C.actionDuClavier(e, balise), attendu, JSON.stringify([e, balise]));
});

test('ligneDeServeur and estServeurActuel', () => {
  const cas = [
    [{ nom: 'Salon de Marc', url: 'http://192.168.1.20:8888', version: '2.1' }, { nom: 'Salon de Marc', detail: '192.168.1.20:8888 · v2.1' }],
    [{ nom: '  ', url: 'HTTPS://[fe80::1]:8888' }, { nom: '[fe80::1]:8888', detail: '[fe80::1]:8888' }],
    [{ url: '192.168.1.20:8888', version: '1.4' }, { nom: '192.168.1.20:8888', detail: '192.168.1.20:8888 · v1.4' }],
    [{ nom: ' Cuisine ', version: '' }, { nom: 'Cuisine', detail: '' }],
    [{ nom: 'Bureau', url: 'http://h:1', version: null }, { nom: 'Bureau', detail: 'h:1' }],
  ];
  for (const [s, attendu] of cas) assert.deepEqual(C.ligneDeServeur(s), attendu);

  assert.equal(C.estServeurActuel({ url: 'http://192.168.1.20:8888/' }, '192.168.1.20:8888'), true);
  assert.equal(C.estServeurActuel({ url: 'http://192.168.1.20:8888' }, 'http://192.168.1.21:8888'), false);
  assert.equal(C.estServeurActuel({ url: 'HTTP://h:1' }, 'http://h:1'), false);
  assert.equal(C.estServeurActuel(null, 'http://h:1'), false);
});
