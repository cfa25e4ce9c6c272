// Page bridge: the one global object through which a page talks to the shell.
// Runs before the page's own scripts, in the top frame of every page.
(function () {
  'use strict';
  if (window.__ZOLT__) return;
  // Calls go to the shell's relay as DOM events on this document, answers come
  // back the same way; a frame of another origin cannot reach this document.
  var attentes = Object.create(null);
  var prochainAppel = 1;
  document.addEventListener('zolt:reponse', function (e) {
    var r;
    try { r = JSON.parse(e.detail); } catch (err) { return; }
    var attente = attentes[r.id];
    if (!attente) return;
    delete attentes[r.id];
    var valeur;
    try { valeur = JSON.parse(r.brut); } catch (err) { attente.rejeter(String(err)); return; }
    if (valeur.ok) attente.resoudre(valeur.valeur); else attente.rejeter(valeur.erreur);
  });

  function invoke(cmd, args) {
    var detail;
    var id = prochainAppel++;
    try {
      detail = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return new Promise(function (resoudre, rejeter) {
      attentes[id] = { resoudre: resoudre, rejeter: rejeter };
      document.dispatchEvent(new CustomEvent('zolt:appel', { detail: detail }));
    });
  }

  // name -> [{id, handler}]
  var ecouteurs = Object.create(null);
  var prochainId = 1;

  function unlisten(name, id) {
    var liste = ecouteurs[name];
    if (!liste) return Promise.resolve();
    ecouteurs[name] = liste.filter(function (e) { return e.id !== id; });
    if (ecouteurs[name].length > 0) return Promise.resolve();
    delete ecouteurs[name];
    return invoke('event.unlisten', { event: name });
  }

  function listen(name, handler) {
    var id = prochainId++;
    name = String(name);
    (ecouteurs[name] = ecouteurs[name] || []).push({ id: id, handler: handler });
    return invoke('event.listen', { event: name }).then(function () {
      return function () { return unlisten(name, id); };
    }, function (e) {
      var liste = ecouteurs[name] || [];
      ecouteurs[name] = liste.filter(function (x) { return x.id !== id; });
      if (ecouteurs[name].length === 0) delete ecouteurs[name];
      throw e;
    });
  }

  function recevoir(message) {
    var liste = (ecouteurs[message.event] || []).slice();
    liste.forEach(function (e) {
      try {
        e.handler({ event: message.event, payload: message.payload });
      } catch (err) {
        console.error(err);
      }
    });
  }

  function op(nom) {
    return function (args) { return invoke(nom, args); };
  }

  var fenetre = {
    show: op('window.show'),
    hide: op('window.hide'),
    setFocus: op('window.setFocus'),
    setPosition: function (x, y) { return invoke('window.setPosition', { x: x, y: y }); },
    center: op('window.center'),
    startDragging: op('window.startDragging'),
    toggleMaximize: op('window.toggleMaximize'),
    close: op('window.close'),
    minimize: op('window.minimize'),
    setAlwaysOnTop: function (oui) { return invoke('window.setAlwaysOnTop', { alwaysOnTop: !!oui }); },
    title: op('window.title'),
    scaleFactor: op('window.scaleFactor'),
    innerSize: op('window.innerSize'),
    outerSize: op('window.outerSize'),
    innerPosition: op('window.innerPosition'),
    outerPosition: op('window.outerPosition'),
    currentMonitor: op('window.currentMonitor'),
    primaryMonitor: op('window.primaryMonitor'),
    isVisible: op('window.isVisible'),
    isFocused: op('window.isFocused'),
    isFullscreen: op('window.isFullscreen'),
    isMaximized: op('window.isMaximized'),
    isMinimized: op('window.isMinimized'),
    isDecorated: op('window.isDecorated'),
    isResizable: op('window.isResizable'),
    isAlwaysOnTop: op('window.isAlwaysOnTop'),
    isClosable: op('window.isClosable'),
    getAll: op('window.getAll')
  };

  var pont = {
    invoke: invoke,
    event: {
      listen: listen,
      unlisten: unlisten,
      emit: function (name, payload) {
        return invoke('event.emit', { event: String(name), payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, name, payload) {
        return invoke('event.emitTo', { target: String(target), event: String(name), payload: payload === undefined ? null : payload });
      }
    },
    window: fenetre,
    webview: { setZoom: function (v) { return invoke('webview.setZoom', { value: v }); } },
    app: {
      name: op('app.name'),
      version: op('app.version'),
      identifier: op('app.identifier'),
      shellVersion: op('app.shellVersion')
    }
  };
  Object.defineProperty(pont, '__recevoir', { value: recevoir });
  Object.defineProperty(window, '__ZOLT__', { value: pont, enumerable: false, configurable: false, writable: false });

  // Drag region: a primary press inside the element that carries the attribute
  // moves the window, unless it lands on an interactive element within it; a
  // double press toggles maximisation.
  var interactifs = /^(A|BUTTON|INPUT|SELECT|TEXTAREA|LABEL|OPTION|SUMMARY|VIDEO|AUDIO|IFRAME)$/;
  function regionDeGlisse(el) {
    for (; el && el.nodeType === 1; el = el.parentElement) {
      if (el.hasAttribute('data-zolt-drag-region')) return el;
      if (interactifs.test(el.tagName) || el.isContentEditable ||
          el.getAttribute('role') === 'button') return null;
    }
    return null;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !regionDeGlisse(e.target)) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'window.toggleMaximize' : 'window.startDragging').catch(function () {});
  }, true);
})();
