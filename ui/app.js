// Controller of the widget page: zone, playback, volume, live events, search
// and server settings. Every server shape goes through the contract (C); every
// call to the shell tolerates a missing bridge, so the page also runs in a browser.
'use strict';

(function () {
  var C = window.ZoltContrat;

  function noop() {}

  function invoke(cmd, args) {
    var pont = window.__ZOLT__;
    if (!pont || typeof pont.invoke !== 'function') return undefined;
    try {
      return pont.invoke(cmd, args);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Fire and forget: the answer and the errors are of no use to the caller.
  function invokeSansReponse(cmd, args) {
    var p = invoke(cmd, args);
    if (p && typeof p.catch === 'function') p.catch(noop);
  }

  function $(id) {
    return document.getElementById(id);
  }

  function estObjet(v) {
    return typeof v === 'object' && v !== null && !Array.isArray(v);
  }

  function texte(v) {
    return typeof v === 'string' ? v : '';
  }

  function nombreOuZero(v) {
    return typeof v === 'number' && isFinite(v) ? v : 0;
  }

  function element(balise, classes, contenu) {
    var el = document.createElement(balise);
    if (classes) el.className = classes;
    if (contenu !== undefined) el.textContent = contenu;
    return el;
  }

  // --- State ------------------------------------------------------------------

  var CLE_DE_STOCKAGE = 'zolt-server';

  function lireStockage() {
    try {
      return window.localStorage.getItem(CLE_DE_STOCKAGE);
    } catch (e) {
      return null;
    }
  }

  function ecrireStockage(adresse) {
    try {
      window.localStorage.setItem(CLE_DE_STOCKAGE, adresse);
    } catch (e) {
      // Storage refused: the address still holds for this load.
    }
  }

  // The zone shown, kept for the page's next load in the same window (the shell's, after the
  // web process ended), with the server it belongs to. A new window, as at each start of the
  // program, has none.
  var CLE_DE_ZONE = 'zolt-zone';

  function garderZone(serveur, zone) {
    try {
      window.sessionStorage.setItem(CLE_DE_ZONE, JSON.stringify({ serveur: serveur, zone: zone }));
    } catch (e) {
      // Storage refused: a new load shows the default zone.
    }
  }

  // The kept zone when it belongs to this server, else undefined.
  function zoneGardee(serveur) {
    try {
      var g = JSON.parse(window.sessionStorage.getItem(CLE_DE_ZONE));
      if (estObjet(g) && g.serveur === serveur && Number.isInteger(g.zone)) return g.zone;
    } catch (e) {
      // nothing kept, or storage refused
    }
    return undefined;
  }

  var SERVER = C.normaliserServeur(lireStockage()) || C.SERVEUR_PAR_DEFAUT;
  var state = { playing: false, zone_id: 0, duration_ms: 0, position_ms: 0 };
  var courbes = new Map();
  var volumeLocalUntil = 0;
  var ws = null;
  var wsBackoff = 1000;
  var wsReprise = null;
  // Changes of address, by the user or by the shell: an answer asked for before the latest one
  // is about an address the page has left.
  var changementsDAdresse = 0;

  var DELAI_DE_FRAPPE_MS = 250;
  var SOURCES_DE_RECHERCHE = [{ cle: 'local', nom: 'Bibliothèque' }].concat(
    C.SERVICES_DE_RECHERCHE.map(function (s) {
      return { cle: s.cle, nom: s.nom };
    })
  );
  var mainEls = ['cover-container', 'track-info', 'progress-container', 'controls', 'volume-container', 'search-container'];

  var recherche = null;
  var searchTimeout = null;
  var rechercheServeurs = null;

  function courbeActuelle() {
    return courbes.get(state.zone_id) || 'linear';
  }

  // --- Server requests --------------------------------------------------------

  function lireJson(r) {
    if (!r.ok) throw new Error(r.status + ' ' + r.statusText);
    return r.json();
  }

  function apiGet(chemin, signal) {
    return fetch(SERVER + chemin, { signal: signal }).then(lireJson);
  }

  // Every request of the page waits one refresh period at most, its answer read whole. The web
  // view has a few connections to a server: requests that a hung server never answers would
  // hold them, and every later request, the user's clicks among them, would wait behind them
  // until the server came back. Given up, a request closes its connection (or, still waiting
  // for one, is never sent) and fails as a refused one does. A search's own cancellation still
  // ends it at once.
  var PERIODE = 10000;

  function abandonner(ctrl) {
    ctrl.abort(new DOMException('no answer within ' + PERIODE + ' ms', 'TimeoutError'));
  }

  // The requests waiting for their answer, oldest first. One whose time is up is given up with
  // every one due no later, newest first: an older one given up first would free a connection
  // that a newer one, due in the same instant, could still take and go out on.
  var bornees = [];

  function abandonnerJusqua(echeance) {
    for (var i = bornees.length - 1; i >= 0; i--) {
      if (bornees[i].echeance <= echeance) abandonner(bornees.splice(i, 1)[0].ctrl);
    }
  }

  function borne(adresse, options, lire, annulation) {
    var ctrl = new AbortController();
    var entree = { ctrl: ctrl, echeance: performance.now() + PERIODE };
    bornees.push(entree);
    var minuteur = setTimeout(function () {
      abandonnerJusqua(entree.echeance);
    }, PERIODE);
    function relayer() {
      ctrl.abort(annulation.reason);
    }
    if (annulation) {
      if (annulation.aborted) relayer();
      else annulation.addEventListener('abort', relayer);
    }
    return fetch(adresse, Object.assign({ signal: ctrl.signal }, options)).then(lire).finally(function () {
      clearTimeout(minuteur);
      var i = bornees.indexOf(entree);
      if (i >= 0) bornees.splice(i, 1);
      if (annulation) annulation.removeEventListener('abort', relayer);
    });
  }

  // The answer's status and text, once the server has sent all of it.
  function lireReponse(r) {
    return r.text().then(function (t) {
      return { ok: r.ok, status: r.status, texte: t };
    });
  }

  function apiGetBorne(chemin) {
    return borne(SERVER + chemin, {}, lireJson);
  }

  // An order to the server, with its body as JSON when it has one.
  function envoyer(methode, chemin, corps) {
    var options = { method: methode };
    if (corps !== undefined) {
      options.headers = { 'Content-Type': 'application/json' };
      options.body = JSON.stringify(corps);
    }
    return borne(SERVER + chemin, options, lireReponse);
  }

  function apiPost(chemin, corps) {
    return envoyer('POST', chemin, corps);
  }

  function apiPut(chemin, corps) {
    return envoyer('PUT', chemin, corps);
  }

  function cheminDeZone(action) {
    return '/api/v1/zones/' + state.zone_id + '/' + action;
  }

  // Volume orders go out one at a time: a drag's steps sent together travel on several
  // connections and reach a slow server in any order, the last to arrive not being the value
  // let go at. A value set meanwhile waits, in place of an older one waiting, and goes out once
  // the order under way ends (answered, failed or given up). It keeps the zone it was set on;
  // a change of server drops it, and the new server's orders wait for none of the old one's.
  var volumeEnCours = null;
  var volumeEnAttente = null;

  function envoyerVolume(ordre) {
    if (volumeEnCours && volumeEnCours.serveur === ordre.serveur) {
      volumeEnAttente = ordre;
      return;
    }
    volumeEnCours = ordre;
    apiPut(ordre.chemin, ordre.corps).catch(noop).then(function () {
      if (volumeEnCours !== ordre) return;
      volumeEnCours = null;
      var suivant = volumeEnAttente;
      volumeEnAttente = null;
      if (suivant && suivant.serveur === SERVER) envoyerVolume(suivant);
    });
  }

  // Until the last value set is answered, a server volume would be an older one.
  function volumeEnVoie() {
    return volumeEnCours !== null && volumeEnCours.serveur === SERVER;
  }

  // --- Display ----------------------------------------------------------------

  function formatTime(ms) {
    var s = Math.floor(ms / 1000);
    var m = Math.floor(s / 60);
    var r = s % 60;
    return m + ':' + (r < 10 ? '0' : '') + r;
  }

  // Only what changes what is seen is written: a text or a value written again
  // unchanged still costs a layout and a repaint, five times a second.
  function montrerTexte(el, t) {
    if (el.textContent !== t) el.textContent = t;
  }

  function montrerClasse(el, classe, oui) {
    if (el.classList.contains(classe) !== oui) el.classList.toggle(classe, oui);
  }

  function montrerAffichage(el, valeur) {
    if (el.style.display !== valeur) el.style.display = valeur;
  }

  // A range control holds its value within its bounds and to its step: a value
  // is written only when what the control would then hold differs from what it
  // holds now (a bar dragged by hand is thus put back). The two are compared as
  // numbers: the position timer calls this five times a second, and every string
  // it made would be kept by the web process until a garbage collection that
  // those small strings hardly ever set off.
  var gabarits = new WeakMap();
  function montrerValeur(el, v) {
    var gabarit = gabarits.get(el);
    if (!gabarit) {
      gabarit = el.cloneNode(false);
      gabarits.set(el, gabarit);
    }
    if (!isFinite(v)) {
      gabarit.value = String(v);
    } else {
      gabarit.valueAsNumber = v;
    }
    if (gabarit.valueAsNumber !== el.valueAsNumber) el.valueAsNumber = gabarit.valueAsNumber;
  }

  // The time shown changes once a second and the timer ticks five times: its text
  // is looked up, and compared with the page's, only when the second changes. The
  // texts of the seconds shown are kept (any track's 1:23 is the same), so that
  // playing makes no new string once each second of the longest track was shown.
  var TEXTES_DU_TEMPS_MAX = 7200;
  var textesDuTemps = new Map();
  var secondeAffichee = NaN;
  function montrerTemps(ms) {
    var s = Math.floor(ms / 1000);
    if (s === secondeAffichee) return;
    secondeAffichee = s;
    var t = textesDuTemps.get(s);
    if (t === undefined) {
      if (textesDuTemps.size >= TEXTES_DU_TEMPS_MAX) textesDuTemps.clear();
      t = formatTime(ms);
      textesDuTemps.set(s, t);
    }
    // Its text node is kept and its text changed: a node replaced every second is a
    // node and a layout object more for the web process to make and drop.
    var el = $('time-current');
    var noeud = el.firstChild;
    if (noeud !== null && noeud === el.lastChild && noeud.nodeType === Node.TEXT_NODE) {
      if (noeud.data !== t) noeud.data = t;
    } else {
      montrerTexte(el, t);
    }
  }

  // The zone, and its server, whose track is shown: within one zone a moment without a track
  // keeps it, another zone never shows it.
  var pisteMontree = null;
  // The cover address that failed to load, while it is the image's.
  var pochetteEnEchec = null;

  function updateNowPlaying(data) {
    pisteMontree = { serveur: SERVER, zone: state.zone_id };
    var piste = estObjet(data.now_playing) ? data.now_playing : data;
    montrerTexte($('track-title'), texte(piste.title) || '—');
    var artiste = [texte(piste.artist_name), texte(piste.album_title)]
      .filter(function (t) { return t !== ''; })
      .join(' — ');
    montrerTexte($('track-artist'), artiste || '—');
    state.duration_ms = nombreOuZero(piste.duration_ms);
    montrerTexte($('time-total'), formatTime(state.duration_ms));
    var pochette = C.urlDePochette(SERVER, piste.cover_path);
    var img = $('cover-art');
    if (pochette) {
      if (img.getAttribute('src') !== pochette) {
        img.src = pochette;
        pochetteEnEchec = null;
      }
      montrerClasse(img, 'loaded', pochette !== pochetteEnEchec);
    } else {
      montrerClasse(img, 'loaded', false);
    }
  }

  function pisteDeLaZoneMontree() {
    return pisteMontree !== null && pisteMontree.serveur === SERVER && pisteMontree.zone === state.zone_id;
  }

  // A zone with nothing loaded, as the page shows before its first answer.
  function montrerPisteVide() {
    updateNowPlaying({});
    updatePosition(0);
    montrerValeur($('progress-bar'), 0);
  }

  function updateState(playing) {
    state.playing = playing;
    montrerAffichage($('icon-play'), playing ? 'none' : 'block');
    montrerAffichage($('icon-pause'), playing ? 'block' : 'none');
  }

  function updatePosition(ms) {
    state.position_ms = ms;
    montrerTemps(ms);
    if (state.duration_ms > 0) montrerValeur($('progress-bar'), (ms / state.duration_ms) * 100);
  }

  function updateVolume(vol) {
    if (Date.now() < volumeLocalUntil || volumeEnVoie()) return;
    var points = C.positionDuCurseur(vol, courbeActuelle());
    montrerValeur($('volume-slider'), points);
    montrerTexte($('volume-value'), String(points));
  }

  function setConnected(ok) {
    var point = $('server-status');
    if (point.className !== (ok ? '' : 'offline')) point.className = ok ? '' : 'offline';
    montrerTexte($('server-label'), ok ? 'Connecté' : 'Déconnecté');
  }

  function aUnTitre(piste) {
    return typeof piste.title === 'string' && piste.title !== '' && piste.title !== 'Recovering...';
  }

  function zonesDe(data) {
    return estObjet(data) && Array.isArray(data.zones) ? data.zones.filter(estObjet) : [];
  }

  function applyZoneData(data) {
    var zone = zonesDe(data).find(function (z) {
      return z.zone_id === state.zone_id;
    });
    if (zone) {
      if (estObjet(zone.now_playing) && aUnTitre(zone.now_playing)) updateNowPlaying(zone);
      else if (!pisteDeLaZoneMontree()) montrerPisteVide();
      updateState(zone.state === 'playing');
      updatePosition(nombreOuZero(zone.position_ms));
      if (typeof zone.volume === 'number') updateVolume(zone.volume);
    } else if (!pisteDeLaZoneMontree()) {
      montrerPisteVide();
    }
    setConnected(true);
  }

  // --- Zone set-up ------------------------------------------------------------

  function zoneParDefaut(zones) {
    var joue = zones.find(function (z) {
      var np = z.now_playing;
      return z.state === 'playing' && estObjet(np) && (!!np.track_id || aUnTitre(np));
    });
    var choisie = joue ||
      zones.find(function (z) { return z.state === 'paused'; }) ||
      zones[0];
    return choisie ? choisie.zone_id : 1;
  }

  // What the page knows of the server in use, begun afresh when the address changes. Whether a
  // zone set-up read its widget data: until one has (a page loaded, or a server chosen, while
  // it was down), the first refresh or socket opening that reaches the server runs one, unless
  // a set-up is under way there (`enCours`, until its reads ended or were given up). An
  // answer, or a failure, that comes once the address changed is dropped, the old server's
  // zone, track and state being nothing to the new one; within one server the last answer
  // wins.
  var suivi = null;

  function suiviDuServeur() {
    if (!suivi || suivi.serveur !== SERVER) suivi = { serveur: SERVER, zoneEtablie: false, enCours: 0 };
    return suivi;
  }

  function initSiAucuneZone() {
    var s = suiviDuServeur();
    if (s.zoneEtablie || s.enCours > 0) return;
    var gardee = zoneGardee(s.serveur);
    init(gardee, gardee !== undefined);
  }

  // A zone kept from the window's last load is the page's own: the shell's zone, which a server
  // page in the full window may have set since, stays as it is.
  async function init(zoneChoisie, zoneReprise) {
    var s = suiviDuServeur();
    s.enCours++;
    try {
      await etablirZone(s, zoneChoisie, zoneReprise);
      if (s.serveur === SERVER) await chargerZones(s);
    } finally {
      s.enCours--;
    }
  }

  async function etablirZone(s, zoneChoisie, zoneReprise) {
    try {
      var data = await apiGetBorne('/api/v1/widget/data');
      if (s.serveur !== SERVER) return;
      var zone = Number.isInteger(zoneChoisie) ? zoneChoisie : zoneParDefaut(zonesDe(data));
      state.zone_id = zone;
      s.zoneEtablie = true;
      garderZone(s.serveur, zone);
      // So that the shell's shortcuts and media keys act on the zone shown here.
      if (!zoneReprise) invokeSansReponse('select_zone', { zoneId: zone });
      applyZoneData(data);
    } catch (e) {
      if (s.serveur !== SERVER) return;
      console.error('init:', e);
      setConnected(false);
    }
  }

  async function chargerZones(s) {
    var zones;
    try {
      zones = C.listeDeZones(await apiGetBorne('/api/v1/zones'));
      if (s.serveur !== SERVER) return;
    } catch (e) {
      return; // the menu keeps its options
    }
    var menu = $('zone-select');
    menu.textContent = '';
    zones.forEach(function (z) {
      if (!estObjet(z)) return;
      courbes.set(z.id, z.volume_curve === 'db60' ? 'db60' : 'linear');
      if (z.id === state.zone_id && typeof z.volume === 'number') updateVolume(z.volume);
      var option = element('option', '', z.name == null ? '' : String(z.name));
      option.value = String(z.id);
      if (z.id === state.zone_id) option.selected = true;
      menu.appendChild(option);
    });
  }

  // The refresh still waiting, whatever its server. The next refresh gives it up as it goes out,
  // a whole period after it: a timer of its own would be due at that same instant and might
  // fire after the refresh timer. So one refresh waits at a time, none holds the next back, and
  // its failure shows only while its server is still the one in use.
  var refreshEnAttente = null;

  function refresh() {
    if (refreshEnAttente) abandonner(refreshEnAttente);
    var s = suiviDuServeur();
    var ctrl = new AbortController();
    refreshEnAttente = ctrl;
    apiGet('/api/v1/widget/data', ctrl.signal).finally(function () {
      if (refreshEnAttente === ctrl) refreshEnAttente = null;
    }).then(function (data) {
      if (s.serveur !== SERVER) return;
      applyZoneData(data);
      if (!s.zoneEtablie) {
        initSiAucuneZone();
      } else if (s.enCours === 0 && $('zone-select').options.length === 0 && zonesDe(data).length > 0) {
        // A menu left empty (the server had no zone yet, or its list failed) is filled once
        // the server has zones; a filled one is never asked again. A zone the server does not
        // have, taken when it had none, gives way to its default one, reported to the shell.
        var connue = zonesDe(data).some(function (z) {
          return z.zone_id === state.zone_id;
        });
        if (connue) chargerZones(s);
        else init();
      }
    }, function () {
      if (s.serveur === SERVER) setConnected(false);
    });
  }

  // --- Live events ------------------------------------------------------------

  // SERVER is read again when the timer fires: a new server wins.
  function reessayerWS() {
    wsReprise = setTimeout(function () {
      wsReprise = null;
      connectWS();
    }, wsBackoff);
    wsBackoff = Math.min(2 * wsBackoff, 30000);
  }

  function connectWS() {
    var adresse = SERVER.replace('http://', 'ws://').replace('https://', 'wss://') + '/ws';
    var socket;
    try {
      socket = new WebSocket(adresse);
    } catch (e) {
      // An address the web view refuses (a port out of range, a blank in the host) is tried
      // again as a server that does not answer: the next try takes the address chosen since.
      reessayerWS();
      return;
    }
    ws = socket;
    socket.onopen = function () {
      if (ws !== socket) return;
      wsBackoff = 1000;
      socket.send('{"subscribe":["playback.*","zone.*"]}');
      initSiAucuneZone();
    };
    socket.onmessage = function (ev) {
      if (ws !== socket) return;
      var message;
      try {
        message = JSON.parse(ev.data);
      } catch (e) {
        return;
      }
      var evenement = C.lireEvenement(message, state.zone_id);
      if (!evenement) return;
      var data = evenement.data;
      switch (evenement.genre) {
        case 'piste':
          updateNowPlaying(data);
          updateState(true);
          break;
        case 'pause':
        case 'arret':
          updateState(false);
          break;
        case 'reprise':
          updateState(true);
          break;
        case 'position':
          updatePosition(nombreOuZero(data.position_ms));
          break;
        case 'volume':
          updateVolume(data.volume);
          break;
      }
    };
    socket.onerror = function () {
      socket.close();
    };
    socket.onclose = function () {
      // A socket put aside for a new server's tries nothing.
      if (ws !== socket) return;
      ws = null;
      reessayerWS();
    };
  }

  // A new address: the delays grown on the old server are nothing to it. The socket's next try,
  // a second from now, goes to the new address: a socket still there is closed and its close
  // schedules that try, a waiting try is put back to that delay.
  function reessayerAilleurs() {
    wsBackoff = 1000;
    if (ws) {
      ws.close();
    } else if (wsReprise !== null) {
      clearTimeout(wsReprise);
      reessayerWS();
    }
  }

  // A server the shell took on its own: its socket opens at once.
  function connecterWSAussitot() {
    clearTimeout(wsReprise);
    wsReprise = null;
    var ancien = ws;
    ws = null;
    if (ancien) ancien.close();
    wsBackoff = 1000;
    connectWS();
  }

  // --- Search -----------------------------------------------------------------

  function ouvrirResultats() {
    $('app').classList.add('en-recherche');
    $('search-results').className = 'visible';
  }

  function fermerResultats() {
    $('app').classList.remove('en-recherche');
    $('search-results').className = '';
  }

  function fermerRecherche() {
    clearTimeout(searchTimeout);
    searchTimeout = null;
    if (recherche) recherche.ctrl.abort();
    recherche = null;
    $('search-results').textContent = '';
    fermerResultats();
  }

  function lancerRecherche(q) {
    if (recherche) recherche.ctrl.abort();
    var r = {
      q: q,
      ctrl: new AbortController(),
      actif: recherche ? recherche.actif : null,
      // Covers that failed: every repaint rebuilds the rows, and a broken one would be asked again.
      enEchec: new Set(),
      sources: SOURCES_DE_RECHERCHE.map(function (s) {
        return {
          cle: s.cle,
          nom: s.nom,
          limite: C.LIMITE_INITIALE,
          etat: 'attente',
          cats: null,
          visibles: Object.assign({}, C.PAR_CATEGORIE),
        };
      }),
    };
    recherche = r;
    ouvrirResultats();
    dessinerRecherche();
    r.sources.forEach(function (src) {
      chargerSource(r, src);
    });
  }

  async function chargerSource(r, src) {
    var limite = src.limite;
    var adresse = src.cle === 'local'
      ? C.urlDeRecherche(SERVER, r.q, limite)
      : C.urlDeRechercheDeService(SERVER, r.q, src.cle, limite);
    try {
      var json = await borne(adresse, {}, lireJson, r.ctrl.signal);
      if (recherche !== r) return;
      src.cats = src.cle === 'local' ? C.resultatsLocaux(json) : C.resultatsDeService(json, src.cle, limite);
      src.etat = 'pret';
    } catch (e) {
      if (recherche !== r || r.ctrl.signal.aborted) return;
      src.etat = 'echec';
    }
    dessinerRecherche();
  }

  function categoriesNonVides(src) {
    if (!src.cats) return [];
    return C.CATEGORIES.filter(function (c) {
      var cat = src.cats[c];
      return cat && Array.isArray(cat.items) && cat.items.length > 0;
    });
  }

  function dessinerRecherche() {
    var r = recherche;
    if (!r) return;
    var contenu = document.createDocumentFragment();
    var montre = false;
    var enCours = false;
    r.sources.forEach(function (src) {
      if (src.etat === 'attente') enCours = true;
      var cats = categoriesNonVides(src);
      if (cats.length === 0) {
        if (src.cle === 'local' && src.etat === 'attente') {
          contenu.appendChild(element('div', 'search-source', src.nom));
          contenu.appendChild(element('div', 'search-empty', 'Recherche…'));
        }
        return;
      }
      montre = true;
      contenu.appendChild(element('div', 'search-source', src.nom + (src.etat === 'attente' ? ' …' : '')));
      cats.forEach(function (c) {
        var cat = src.cats[c];
        var total = Number.isInteger(cat.total) && cat.total > 0 ? ' · ' + cat.total : '';
        contenu.appendChild(element('div', 'search-category', C.NOMS_DE_CATEGORIE[c] + total));
        cat.items.slice(0, src.visibles[c]).forEach(function (item) {
          contenu.appendChild(ligneDeResultat(item, r.enEchec));
        });
        if (C.aEncore(cat, src.visibles[c], src.limite)) contenu.appendChild(ligneVoirPlus(r, src, c));
      });
    });
    if (!montre && !enCours) contenu.appendChild(element('div', 'search-empty', 'Aucun résultat'));
    var liste = $('search-results');
    liste.textContent = '';
    liste.appendChild(contenu);
    activer(r.actif, false);
  }

  function vignette(item, enEchec) {
    var ronde = item.type === 'artist' ? ' ronde' : '';
    function repli() {
      var marque = '♪';
      if (item.type === 'artist') {
        var premier = Array.from(texte(item.title).trim())[0];
        marque = premier ? premier.toUpperCase() : '?';
      }
      return element('span', 'vignette vignette-repli' + ronde, marque);
    }
    var adresse = C.urlDeVignette(SERVER, item.cover);
    if (!adresse || enEchec.has(adresse)) return repli();
    var img = element('img', 'vignette' + ronde);
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.addEventListener('error', function () {
      enEchec.add(adresse);
      if (img.parentNode) img.parentNode.replaceChild(repli(), img);
    });
    img.src = adresse;
    return img;
  }

  function ligneNavigable(classes, cle, contenu) {
    var ligne = element('div', classes + ' nav', contenu);
    ligne.setAttribute('role', 'option');
    ligne.dataset.cle = cle;
    ligne.addEventListener('mouseenter', function () {
      activer(cle, false);
    });
    return ligne;
  }

  function ligneDeResultat(item, enEchec) {
    var ligne = ligneNavigable('search-item', item.source + ':' + item.type + ':' + item.id);
    ligne.appendChild(vignette(item, enEchec));
    var info = element('div', 'search-item-info');
    info.appendChild(element('div', 'search-item-title', item.title || '?'));
    if (item.subtitle) info.appendChild(element('div', 'search-item-artist', item.subtitle));
    ligne.appendChild(info);
    ligne.appendChild(element('span', 'search-item-play', '▶'));
    ligne.addEventListener('click', function () {
      lireResultat(item);
    });
    return ligne;
  }

  function ligneVoirPlus(r, src, c) {
    var ligne = ligneNavigable('search-more', 'plus:' + src.cle + ':' + c, 'Voir plus');
    ligne.addEventListener('click', function () {
      if (recherche !== r) return;
      var suite = C.voirPlus(src.cats[c], src.visibles[c], C.PAR_CATEGORIE[c], src.limite);
      src.visibles[c] = suite.visibles;
      if (suite.limite === null) {
        dessinerRecherche();
        return;
      }
      src.limite = suite.limite;
      src.etat = 'attente';
      dessinerRecherche();
      chargerSource(r, src);
    });
    return ligne;
  }

  function lignesNavigables() {
    return Array.prototype.slice.call($('search-results').querySelectorAll('.nav'));
  }

  function activer(cle, defiler) {
    if (!recherche) return;
    recherche.actif = cle;
    var cible = null;
    lignesNavigables().forEach(function (ligne) {
      var oui = cle !== null && ligne.dataset.cle === cle;
      ligne.classList.toggle('actif', oui);
      ligne.setAttribute('aria-selected', oui ? 'true' : 'false');
      if (oui && !cible) cible = ligne;
    });
    if (cible && defiler) cible.scrollIntoView({ block: 'nearest' });
  }

  function deplacer(pas) {
    if (!recherche) return;
    var lignes = lignesNavigables();
    if (lignes.length === 0) return;
    var i = lignes.findIndex(function (l) {
      return l.dataset.cle === recherche.actif;
    });
    var j = i < 0 ? (pas > 0 ? 0 : lignes.length - 1) : Math.max(0, Math.min(lignes.length - 1, i + pas));
    activer(lignes[j].dataset.cle, true);
  }

  function validerLigne() {
    var lignes = lignesNavigables();
    var active = recherche && lignes.find(function (l) {
      return recherche.actif !== null && l.dataset.cle === recherche.actif;
    });
    var cible = active || $('search-results').querySelector('.search-item');
    if (cible) cible.click();
  }

  async function lireResultat(item) {
    $('search-input').value = '';
    fermerRecherche();
    try {
      var reponse = await apiPost(cheminDeZone('play'), C.corpsDeLecture(item));
      if (!reponse.ok) console.error('play', reponse.status, reponse.texte);
    } catch (e) {
      console.error('play', e);
    }
  }

  // --- Settings ---------------------------------------------------------------

  function afficherLecteur(oui) {
    mainEls.forEach(function (id) {
      $(id).style.display = oui ? '' : 'none';
    });
  }

  function sansSchema(adresse) {
    return adresse.replace(/^https?:\/\//, '');
  }

  function ouvrirReglages() {
    $('search-input').value = '';
    fermerRecherche();
    afficherLecteur(false);
    $('settings-panel').style.display = 'block';
    $('server-url').value = sansSchema(SERVER);
    lireOptionDemarrage();
  }

  function fermerReglages() {
    $('settings-panel').style.display = 'none';
    afficherLecteur(true);
  }

  async function connecterA(url, cle) {
    var adresse = C.normaliserServeur(url);
    if (!adresse) return;
    var changement = ++changementsDAdresse;
    if (adresse !== SERVER) volumeEnAttente = null;
    SERVER = adresse;
    ecrireStockage(adresse);
    reessayerAilleurs();
    fermerReglages();
    var gardee = '';
    try {
      gardee = C.normaliserServeur(await invoke('choisir_serveur', { url: adresse, cle: cle == null ? null : cle }));
    } catch (e) {
      console.error('choisir_serveur:', e);
    }
    // The address changed meanwhile (another pick, the shell's new server): this answer is about
    // one the page has left.
    if (changement !== changementsDAdresse) return;
    if (gardee) SERVER = gardee;
    init();
  }

  // The shell's server changed other than through this page (the server adopted at launch,
  // set_server_url): taken as one chosen here, without handing it back to the shell.
  function nouveauServeur(evenement) {
    var payload = evenement && evenement.payload;
    var adresse = typeof payload === 'string' ? C.normaliserServeur(payload) : '';
    if (!adresse) return;
    // Even the address in use: an answer to get_server_url asked before is older.
    changementsDAdresse++;
    if (adresse === SERVER) return;
    volumeEnAttente = null;
    // The settings' field follows, unless the user typed in it.
    var champ = $('server-url');
    if (champ.value === sansSchema(SERVER)) champ.value = sansSchema(adresse);
    SERVER = adresse;
    ecrireStockage(adresse);
    connecterWSAussitot();
    // The rows shown are the old server's.
    if (recherche) lancerRecherche(recherche.q);
    init();
  }

  function boutonDeServeur(s) {
    var ligne = C.ligneDeServeur(s);
    var bouton = element('button', 'serveur' + (C.estServeurActuel(s, SERVER) ? ' actuel' : ''));
    bouton.type = 'button';
    bouton.setAttribute('role', 'option');
    bouton.appendChild(element('div', 'serveur-nom', ligne.nom));
    bouton.appendChild(element('div', 'serveur-detail', ligne.detail));
    bouton.addEventListener('click', function () {
      connecterA(s && s.url, s && s.cle != null ? s.cle : null);
    });
    return bouton;
  }

  function chercherServeurs() {
    if (rechercheServeurs) return rechercheServeurs;
    var bouton = $('btn-rechercher-serveurs');
    var liste = $('liste-serveurs');
    bouton.disabled = true;
    liste.textContent = '';
    liste.appendChild(element('div', 'serveurs-etat', 'Recherche sur le réseau…'));
    rechercheServeurs = (async function () {
      var serveurs;
      try {
        serveurs = await invoke('decouvrir_serveurs');
      } catch (e) {
        console.error('decouvrir_serveurs:', e);
      }
      if (!Array.isArray(serveurs)) serveurs = [];
      liste.textContent = '';
      if (serveurs.length === 0) {
        liste.appendChild(element('div', 'serveurs-etat',
          'Aucun serveur trouvé. Vérifiez que Zolt Server tourne, ou tapez son adresse ci-dessous.'));
      } else {
        serveurs.forEach(function (s) {
          if (estObjet(s)) liste.appendChild(boutonDeServeur(s));
        });
      }
    })().finally(function () {
      bouton.disabled = false;
      rechercheServeurs = null;
    });
    return rechercheServeurs;
  }

  function ouvrirChoixServeur() {
    $('btn-settings').click();
    chercherServeurs();
  }

  async function lireOptionDemarrage() {
    var actif;
    try {
      actif = await invoke('get_demarrer_serveur_local');
    } catch (e) {
      actif = null;
    }
    var bloc = $('option-demarrage');
    if (actif === true || actif === false) {
      bloc.style.display = '';
      $('demarrer-serveur').checked = actif;
    } else {
      bloc.style.display = 'none';
    }
  }

  // --- Start-up ---------------------------------------------------------------

  $('btn-play').addEventListener('click', function () {
    var enLecture = state.playing;
    var serveur = SERVER;
    apiPost(cheminDeZone(enLecture ? 'pause' : 'resume')).then(function () {
      if (serveur === SERVER) updateState(!enLecture);
    }, noop);
  });
  $('btn-next').addEventListener('click', function () {
    apiPost(cheminDeZone('next')).catch(noop);
  });
  $('btn-prev').addEventListener('click', function () {
    apiPost(cheminDeZone('previous')).catch(noop);
  });
  $('btn-close').addEventListener('click', function () {
    try {
      var pont = window.__ZOLT__;
      var p = pont && pont.window && pont.window.hide();
      if (p && typeof p.catch === 'function') p.catch(noop);
    } catch (e) {
      // no shell, or the shell refused: the window stays
    }
  });
  $('btn-expand').addEventListener('click', function () {
    Promise.resolve(invoke('set_display_mode', { full: true })).catch(function (e) {
      console.error('set_display_mode', e);
    });
  });
  $('volume-slider').addEventListener('input', function () {
    var points = parseInt($('volume-slider').value, 10);
    $('volume-value').textContent = String(points);
    // Late server volumes must not make the slider jump back.
    volumeLocalUntil = Date.now() + 3000;
    envoyerVolume({ serveur: SERVER, chemin: cheminDeZone('volume'), corps: C.corpsDeVolume(points, courbeActuelle()) });
  });
  $('zone-select').addEventListener('change', function () {
    init(parseInt($('zone-select').value, 10));
  });

  $('search-input').addEventListener('input', function () {
    clearTimeout(searchTimeout);
    var q = $('search-input').value.trim();
    if (q === '') {
      fermerRecherche();
      return;
    }
    searchTimeout = setTimeout(function () {
      searchTimeout = null;
      lancerRecherche(q);
    }, DELAI_DE_FRAPPE_MS);
  });
  $('search-input').addEventListener('keydown', function (e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      $('search-input').value = '';
      fermerRecherche();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      deplacer(e.key === 'ArrowDown' ? 1 : -1);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (searchTimeout !== null) {
        // The rows shown are for an older text: search the one typed, play nothing.
        clearTimeout(searchTimeout);
        searchTimeout = null;
        lancerRecherche($('search-input').value.trim());
      } else {
        validerLigne();
      }
    }
  });
  $('btn-settings').addEventListener('click', ouvrirReglages);
  $('btn-settings-back').addEventListener('click', fermerReglages);
  $('btn-connect').addEventListener('click', function () {
    var saisie = $('server-url').value.trim();
    if (saisie !== '') connecterA(saisie, null);
  });
  $('btn-rechercher-serveurs').addEventListener('click', function () {
    chercherServeurs();
  });

  (function ecouterLeShell() {
    var pont = window.__ZOLT__;
    if (!pont || !pont.event || typeof pont.event.listen !== 'function') return;
    function ecouter(nom, traiter) {
      try {
        var p = pont.event.listen(nom, traiter);
        if (p && typeof p.catch === 'function') p.catch(noop);
      } catch (e) {
        // no subscription: the start-up questions still bring the chooser and the address
      }
    }
    ecouter('choisir-serveur', function () {
      ouvrirChoixServeur();
      // The request is answered: the page's next load must not open the chooser again.
      invokeSansReponse('choix_serveur_demande');
    });
    // Before get_server_url below: a change made while the shell answers it reaches the page.
    ecouter('nouveau-serveur', nouveauServeur);
  })();
  document.addEventListener('keydown', function (e) {
    var cible = e.target;
    if (C.actionDuClavier(e, cible && cible.tagName) === 'lecture-pause') {
      e.preventDefault();
      $('btn-play').click();
    }
  });
  $('server-url').addEventListener('keydown', function (e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      $('btn-connect').click();
    }
  });

  $('cover-art').addEventListener('error', function () {
    var img = $('cover-art');
    var adresse = img.getAttribute('src');
    if (!adresse) return;
    // The image would keep an empty box: the note shows instead until another cover comes.
    pochetteEnEchec = adresse;
    montrerClasse(img, 'loaded', false);
  });

  lireOptionDemarrage();
  $('demarrer-serveur').addEventListener('change', function () {
    invokeSansReponse('set_demarrer_serveur_local', { actif: $('demarrer-serveur').checked });
  });

  setInterval(function () {
    if (state.playing && state.duration_ms > 0) updatePosition(state.position_ms + 200);
  }, 200);
  setInterval(refresh, PERIODE);

  (async function () {
    var changements = changementsDAdresse;
    try {
      var adresse = C.normaliserServeur(await invoke('get_server_url'));
      // An address heard or chosen while the shell answered is newer than its answer.
      if (adresse && changements === changementsDAdresse) {
        SERVER = adresse;
        ecrireStockage(adresse);
      }
    } catch (e) {
      // the page keeps its own address
    }
    initSiAucuneZone();
    // The shell's new address may have opened it already.
    if (ws === null && wsReprise === null) connectWS();
    try {
      if ((await invoke('choix_serveur_demande')) === true) ouvrirChoixServeur();
    } catch (e) {
      // no chooser at start-up
    }
  })();
})();
