// The page's contract with the Zolt server: how every reply is read and every
// request is built. Pure functions and constants only: nothing here touches the
// document, the network or the page's state, so node can test it as is.
'use strict';

(function (racine, fabrique) {
  var contrat = fabrique();
  if (typeof module === 'object' && module !== null && module.exports) {
    module.exports = contrat;
  } else {
    racine.ZoltContrat = contrat;
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // Must be the shell's own default, since addresses are compared as texts.
  var SERVEUR_PAR_DEFAUT = 'http://localhost:8888';

  var PAR_CATEGORIE = Object.freeze({ artists: 4, albums: 6, tracks: 6 });
  var CATEGORIES = Object.freeze(['artists', 'albums', 'tracks']);
  var NOMS_DE_CATEGORIE = Object.freeze({ artists: 'Artistes', albums: 'Albums', tracks: 'Titres' });
  // Twelve rows at once, so that the first "Voir plus" needs no new request.
  var LIMITE_INITIALE = 12;
  // The server's own cap per category of a service.
  var PLAFOND_DE_LIMITE = 50;
  var SERVICES_DE_RECHERCHE = Object.freeze([
    Object.freeze({ cle: 'qobuz', nom: 'Qobuz' }),
    Object.freeze({ cle: 'tidal', nom: 'TIDAL' }),
  ]);

  var PLAGE_PERCEPTIVE_DB = 60;
  var GENOU_PERCEPTIF = 0.1;
  var GAIN_AU_GENOU = Math.pow(10, (-PLAGE_PERCEPTIVE_DB * (1 - GENOU_PERCEPTIF)) / 20);

  var TYPES_DE_LECTURE = Object.freeze({
    'playback.started': 'piste',
    'playback.track_changed': 'piste',
    'playback.paused': 'pause',
    'playback.resumed': 'reprise',
    'playback.stopped': 'arret',
    'playback.position': 'position',
    'playback.seek': 'position',
    'playback.volume': 'volume',
  });

  var CIBLES_DE_SAISIE = Object.freeze(['INPUT', 'TEXTAREA', 'SELECT', 'BUTTON']);

  var PREFIXE_POCHETTE = '/api/v1/library/artwork/';
  // One artwork segment that the server can resize; the relay is not one.
  var POCHETTE_REDIMENSIONNABLE = /^\/api\/v1\/library\/artwork\/(?!proxy(?:[/?]|$))[^/?#]+$/;
  var SCHEMA_HTTP = /^https?:\/\//i;

  function aLaCle(objet, cle) {
    return Object.prototype.hasOwnProperty.call(objet, cle);
  }

  function estObjet(v) {
    return typeof v === 'object' && v !== null && !Array.isArray(v);
  }

  function tableau(v) {
    return Array.isArray(v) ? v : [];
  }

  function texte(v) {
    return typeof v === 'string' ? v : '';
  }

  function entierOuNull(v) {
    return Number.isInteger(v) && v >= 0 ? v : null;
  }

  function cheminOuNull(v) {
    return typeof v === 'string' && v !== '' ? v : null;
  }

  function categorie(items, total, aSuite) {
    return { items: items, total: total, aSuite: !!aSuite };
  }

  function joindre(parties, separateur) {
    return parties.filter(function (p) { return p !== ''; }).join(separateur);
  }

  function dernierSegment(chemin) {
    return chemin.slice(chemin.lastIndexOf('/') + 1);
  }

  // --- Keyboard ---------------------------------------------------------------

  function actionDuClavier(e, balise) {
    if (!e || e.defaultPrevented) return null;
    if (CIBLES_DE_SAISIE.indexOf(String(balise || '').toUpperCase()) >= 0) return null;
    if (e.metaKey || e.ctrlKey || e.altKey || e.shiftKey) return null;
    if (e.code === 'Space' || e.key === ' ') return 'lecture-pause';
    return null;
  }

  // --- Servers found on the network -------------------------------------------

  function ligneDeServeur(s) {
    var adresse = texte(s && s.url).replace(SCHEMA_HTTP, '');
    var nom = texte(s && s.nom).trim() || adresse;
    var version = s && s.version != null ? String(s.version) : '';
    return { nom: nom, detail: joindre([adresse, version ? 'v' + version : ''], ' · ') };
  }

  function estServeurActuel(s, actuel) {
    return !!s && normaliserServeur(s.url) === normaliserServeur(actuel);
  }

  // --- Addresses --------------------------------------------------------------

  function normaliserServeur(saisie) {
    var t = saisie ? String(saisie) : '';
    t = t.trim().replace(/\/+$/, '');
    if (t === '') return '';
    if (SCHEMA_HTTP.test(t)) return t;
    return 'http://' + t;
  }

  function urlDePochette(serveur, chemin) {
    if (typeof chemin !== 'string' || chemin === '') return null;
    if (SCHEMA_HTTP.test(chemin)) return chemin;
    if (chemin.indexOf('/api/') === 0) return serveur + chemin;
    var segment = dernierSegment(chemin);
    if (segment === '') return null;
    return serveur + PREFIXE_POCHETTE + encodeURIComponent(segment);
  }

  function urlDeVignette(serveur, chemin, taille) {
    if (taille === undefined) taille = 80;
    if (typeof chemin !== 'string' || chemin === '') return null;
    if (SCHEMA_HTTP.test(chemin)) {
      if (serveur && chemin.indexOf(serveur + '/') === 0) return chemin;
      // A streaming service's cover: through the server's relay.
      return serveur + PREFIXE_POCHETTE + 'proxy?url=' + encodeURIComponent(chemin);
    }
    if (chemin.indexOf('/api/') === 0) {
      if (POCHETTE_REDIMENSIONNABLE.test(chemin)) return serveur + chemin + '?size=' + taille;
      return serveur + chemin;
    }
    var segment = dernierSegment(chemin);
    if (segment === '') return null;
    return serveur + PREFIXE_POCHETTE + encodeURIComponent(segment) + '?size=' + taille;
  }

  // --- Search -----------------------------------------------------------------

  function urlAvecSources(serveur, requete, sources, limite) {
    return (
      serveur +
      '/api/v1/search?q=' + encodeURIComponent(requete) +
      '&limit=' + String(limite) +
      '&sources=' + encodeURIComponent(sources)
    );
  }

  function urlDeRecherche(serveur, requete, limite) {
    if (limite === undefined) limite = LIMITE_INITIALE;
    return urlAvecSources(serveur, requete, 'local', limite);
  }

  function urlDeRechercheDeService(serveur, requete, service, limite) {
    if (limite === undefined) limite = LIMITE_INITIALE;
    return urlAvecSources(serveur, requete, service, limite);
  }

  function ligne(source, type, id, title, subtitle, cover) {
    return { source: source, type: type, id: id, title: title, subtitle: subtitle, cover: cover };
  }

  function sousTitreDePiste(e) {
    return joindre([texte(e.artist_name), texte(e.album_title)], ' — ');
  }

  function resultatsLocaux(reponse) {
    var r = estObjet(reponse) ? reponse : {};
    var bloc = estObjet(r.local) ? r.local : r;
    var totals = estObjet(bloc.totals) ? bloc.totals : {};
    var hasMore = estObjet(bloc.has_more) ? bloc.has_more : {};
    function entrees(cle) {
      return tableau(bloc[cle]).filter(function (e) { return estObjet(e) && Number.isInteger(e.id); });
    }
    var artists = entrees('artists').map(function (e) {
      return ligne('local', 'artist', e.id, texte(e.name), '', cheminOuNull(e.image_path));
    });
    var albums = entrees('albums').map(function (e) {
      return ligne('local', 'album', e.id, texte(e.title), texte(e.artist_name), cheminOuNull(e.cover_path));
    });
    var tracks = entrees('tracks').map(function (e) {
      return ligne('local', 'track', e.id, texte(e.title), sousTitreDePiste(e), cheminOuNull(e.cover_path));
    });
    return {
      artists: categorie(artists, entierOuNull(totals.artists), hasMore.artists),
      albums: categorie(albums, entierOuNull(totals.albums), hasMore.albums),
      tracks: categorie(tracks, entierOuNull(totals.tracks), hasMore.tracks),
    };
  }

  function idDeService(e) {
    var sid = e.source_id;
    if (typeof sid === 'string') return sid;
    if (typeof sid === 'number' && isFinite(sid)) return String(sid);
    return '';
  }

  function resultatsDeService(reponse, service, limite) {
    if (limite === undefined) limite = LIMITE_INITIALE;
    if (!estObjet(reponse) || !estObjet(reponse.services)) return null;
    if (!aLaCle(reponse.services, service) || !estObjet(reponse.services[service])) return null;
    var bloc = reponse.services[service];
    var brutes = { tracks: tableau(bloc.tracks), albums: tableau(bloc.albums) };
    function utilisables(liste) {
      return liste.filter(function (e) { return estObjet(e) && idDeService(e) !== ''; });
    }
    var tracks = utilisables(brutes.tracks)
      .filter(function (e) { return e.disponible !== false; })
      .map(function (e) {
        var row = ligne(service, 'track', idDeService(e), texte(e.title), sousTitreDePiste(e), cheminOuNull(e.cover_path));
        row.artist_name = e.artist_name == null ? null : e.artist_name;
        row.album_title = e.album_title == null ? null : e.album_title;
        row.duration_ms = typeof e.duration_ms === 'number' && isFinite(e.duration_ms) ? e.duration_ms : undefined;
        return row;
      });
    var albums = utilisables(brutes.albums).map(function (e) {
      return ligne(service, 'album', idDeService(e), texte(e.title), texte(e.artist_name), cheminOuNull(e.cover_path));
    });
    // The server does not say whether more exist: a full page may have more.
    return {
      artists: categorie([], 0, false),
      albums: categorie(albums, null, brutes.albums.length >= limite),
      tracks: categorie(tracks, null, brutes.tracks.length >= limite),
    };
  }

  function voirPlus(cat, visibles, pas, limiteActuelle) {
    var recus = cat && Array.isArray(cat.items) ? cat.items.length : 0;
    var voulus = visibles + pas;
    var limite = null;
    if (voulus > recus && cat && cat.aSuite && limiteActuelle < PLAFOND_DE_LIMITE) {
      limite = Math.min(PLAFOND_DE_LIMITE, Math.max(voulus, 2 * limiteActuelle));
    }
    return { visibles: voulus, limite: limite };
  }

  function aEncore(cat, visibles, limiteActuelle) {
    if (!cat || !Array.isArray(cat.items)) return false;
    if (cat.items.length > visibles) return true;
    return !!cat.aSuite && limiteActuelle < PLAFOND_DE_LIMITE;
  }

  function corpsDeLecture(item) {
    var local = !item.source || item.source === 'local';
    if (local) {
      if (item.type === 'album') return { album_id: item.id };
      if (item.type === 'artist') return { artist_id: item.id };
      return { track_id: item.id };
    }
    if (item.type === 'album') return { source: item.source, streaming_album_id: String(item.id) };
    var corps = {
      source: item.source,
      source_id: String(item.id),
      title: item.title ? item.title : null,
      artist_name: item.artist_name == null ? null : item.artist_name,
      album_title: item.album_title == null ? null : item.album_title,
      cover_path: item.cover ? item.cover : null,
    };
    if (typeof item.duration_ms === 'number' && isFinite(item.duration_ms)) corps.duration_ms = item.duration_ms;
    return corps;
  }

  // --- Zones and volume -------------------------------------------------------

  function listeDeZones(reponse) {
    if (Array.isArray(reponse)) return reponse;
    if (estObjet(reponse) && Array.isArray(reponse.zones)) return reponse.zones;
    return [];
  }

  function borner(v, bas, haut) {
    return Math.min(Math.max(v, bas), haut);
  }

  function gainPerceptif(position) {
    if (!(position > 0)) return 0;
    if (position >= 1) return 1;
    if (position < GENOU_PERCEPTIF) return (GAIN_AU_GENOU * position) / GENOU_PERCEPTIF;
    return Math.pow(10, (-PLAGE_PERCEPTIVE_DB * (1 - position)) / 20);
  }

  function positionPerceptive(gain) {
    if (!(gain > 0)) return 0;
    if (gain >= 1) return 1;
    if (gain < GAIN_AU_GENOU) return Math.min((gain / GAIN_AU_GENOU) * GENOU_PERCEPTIF, GENOU_PERCEPTIF);
    return borner(1 + (20 * Math.log10(gain)) / PLAGE_PERCEPTIVE_DB, GENOU_PERCEPTIF, 1);
  }

  function gainDuCurseur(points, courbe) {
    var n = Number(points);
    if (!isFinite(n)) n = 0;
    var f = borner(n, 0, 100) / 100;
    return courbe === 'db60' ? gainPerceptif(f) : f;
  }

  // Rounded down: sending the position back never raises the volume.
  function positionDuCurseur(volume, courbe) {
    var g = Number(volume);
    if (!isFinite(g) || g < 0) g = 0;
    if (g > 1) g = g / 100; // a server that publishes 0..100
    var p = courbe === 'db60' ? positionPerceptive(g) : Math.min(g, 1);
    var points = Math.floor(p * 100 + 1e-9);
    while (points > 0 && gainDuCurseur(points, courbe) > g + 1e-12) points -= 1;
    return borner(points, 0, 100);
  }

  function corpsDeVolume(points, courbe) {
    return { volume: gainDuCurseur(points, courbe) };
  }

  // --- Live events ------------------------------------------------------------

  function lireEvenement(message, zoneId) {
    if (!estObjet(message)) return null;
    if (typeof message.type !== 'string' || !aLaCle(TYPES_DE_LECTURE, message.type)) return null;
    var genre = TYPES_DE_LECTURE[message.type];
    var data = estObjet(message.data) ? message.data : {};
    // A message that names no zone is about none of ours.
    if (data.zone_id === undefined || data.zone_id !== zoneId) return null;
    if (genre === 'volume' && typeof data.volume !== 'number') return null;
    return { genre: genre, data: data };
  }

  return {
    SERVEUR_PAR_DEFAUT: SERVEUR_PAR_DEFAUT,
    actionDuClavier: actionDuClavier,
    ligneDeServeur: ligneDeServeur,
    estServeurActuel: estServeurActuel,
    normaliserServeur: normaliserServeur,
    urlDePochette: urlDePochette,
    PAR_CATEGORIE: PAR_CATEGORIE,
    CATEGORIES: CATEGORIES,
    NOMS_DE_CATEGORIE: NOMS_DE_CATEGORIE,
    LIMITE_INITIALE: LIMITE_INITIALE,
    PLAFOND_DE_LIMITE: PLAFOND_DE_LIMITE,
    SERVICES_DE_RECHERCHE: SERVICES_DE_RECHERCHE,
    urlDeRecherche: urlDeRecherche,
    urlDeRechercheDeService: urlDeRechercheDeService,
    resultatsLocaux: resultatsLocaux,
    resultatsDeService: resultatsDeService,
    voirPlus: voirPlus,
    aEncore: aEncore,
    corpsDeLecture: corpsDeLecture,
    urlDeVignette: urlDeVignette,
    listeDeZones: listeDeZones,
    gainPerceptif: gainPerceptif,
    positionPerceptive: positionPerceptive,
    positionDuCurseur: positionDuCurseur,
    gainDuCurseur: gainDuCurseur,
    corpsDeVolume: corpsDeVolume,
    lireEvenement: lireEvenement,
  };
});
