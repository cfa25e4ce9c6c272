'use strict';
// Shared set-up of the page tests: the ui/ folder served on 127.0.0.1 with the
// shell's content security policy, headless Chromium, the fake Zolt server, and
// a stub of the shell's bridge that records commands and answers them.
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { start: demarrerFaux } = require('../fake-server');

const UI = path.join(__dirname, '..', '..', 'ui');
const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript' };
const FICHIERS = ['index.html', 'style.css', 'contrat.js', 'app.js'];

const DRAPEAUX = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

function hashDeScript(fichier) {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(UI, fichier))).digest('base64');
  return `'sha256-${digest}'`;
}

// The policy the shell sends with the page: its two scripts by hash, nothing inline.
function politique() {
  return `default-src * 'unsafe-inline' 'unsafe-eval' data: blob:; script-src 'self' ${hashDeScript('contrat.js')} ${hashDeScript('app.js')}`;
}

function serveurDePage() {
  const serveur = http.createServer((req, res) => {
    const nom = new URL(req.url, 'http://x').pathname.replace(/^\//, '') || 'index.html';
    if (!FICHIERS.includes(nom)) {
      res.writeHead(404);
      return res.end();
    }
    const entetes = { 'Content-Type': TYPES[path.extname(nom)], 'Cache-Control': 'no-store' };
    if (nom.endsWith('.html')) entetes['Content-Security-Policy'] = politique();
    res.writeHead(200, entetes);
    res.end(fs.readFileSync(path.join(UI, nom)));
  });
  return new Promise((resolve) => {
    serveur.listen(0, '127.0.0.1', () => resolve(serveur));
  });
}

// Installed in the page before its scripts. `reponses` maps a command to
// {valeur} or {erreur}, optionally with {delaiMs} or {retenue: true} (the answer waits for
// `window.__liberer(cmd)`), or to {coquille: true} (the test answers, see opts.coquille; the
// call's record then gets the answer, `reponse`); unknown commands answer null. Each
// subscription is noted in `window.__ecoutes` with the number of commands called before it.
function pontFactice(reponses) {
  const appels = [];
  const ecouteurs = {};
  const retenues = {};
  window.__appels = appels;
  window.__ecoutes = [];
  window.__emettre = (nom, payload) => (ecouteurs[nom] || []).forEach((h) => h({ event: nom, payload }));
  window.__liberer = (cmd) => (retenues[cmd] || []).splice(0).forEach((fin) => fin());
  window.__ZOLT__ = {
    invoke(cmd, args) {
      const appel = { cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) };
      appels.push(appel);
      const r = reponses[cmd] || { valeur: null };
      // The answer noted before the caller has it: once seen, the caller has acted on it.
      if (r.coquille) {
        return window.__coquille(cmd, appel.args).then((v) => {
          appel.reponse = v;
          return v;
        });
      }
      return new Promise((resolve, reject) => {
        const fin = () => ('erreur' in r ? reject(r.erreur) : resolve(r.valeur));
        if (r.retenue) (retenues[cmd] = retenues[cmd] || []).push(fin);
        else if (r.delaiMs) setTimeout(fin, r.delaiMs);
        else fin();
      });
    },
    event: {
      listen(nom, h) {
        window.__ecoutes.push({ nom, apres: appels.length });
        (ecouteurs[nom] = ecouteurs[nom] || []).push(h);
        return Promise.resolve(() => {});
      },
    },
    window: {
      hide() {
        appels.push({ cmd: 'window.hide', args: null });
        return Promise.resolve();
      },
    },
  };
}

// Counts the sockets the page opens and closes, in the page's own clock, and apart the
// addresses the browser refused to make one for.
function espionDeSockets() {
  const Vrai = window.WebSocket;
  window.__sockets = [];
  window.__refus = [];
  window.WebSocket = function (url, protocoles) {
    let s;
    try {
      s = protocoles === undefined ? new Vrai(url) : new Vrai(url, protocoles);
    } catch (e) {
      window.__refus.push({ url, quand: Date.now() });
      throw e;
    }
    const trace = { url, ouvert: Date.now(), connecte: false, ferme: null };
    window.__sockets.push(trace);
    // Listened to before the page's own handlers: once seen here, those have run too.
    s.addEventListener('open', () => { trace.connecte = true; });
    s.addEventListener('close', () => { trace.ferme = Date.now(); });
    return s;
  };
  window.WebSocket.prototype = Vrai.prototype;
  Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
}

// Notes each request of the page, in the page's own clock: when it went out, when its answer
// came or it failed, when the page abandoned it, and when the page had read the answer's JSON
// (once `lue` is seen, what the page does with it is done).
function espionDeRequetes() {
  const vrai = window.fetch;
  window.__requetes = [];
  window.fetch = function (entree, init) {
    const trace = { url: String(entree), envoi: Date.now(), fin: null, abandon: null, lue: null };
    window.__requetes.push(trace);
    if (init && init.signal) init.signal.addEventListener('abort', () => { trace.abandon = Date.now(); });
    const reponse = vrai.apply(this, arguments);
    const finie = () => { if (trace.fin === null) trace.fin = Date.now(); };
    const lue = () => { trace.lue = Date.now(); };
    // Before the page's own handlers, which come after this one.
    reponse.then((r) => {
      finie();
      const json = r.json;
      r.json = function () {
        const corps = json.apply(this, arguments);
        corps.then(lue, lue);
        return corps;
      };
    }, finie);
    return reponse;
  };
}

async function demarrer() {
  const faux = await demarrerFaux();
  const pages = await serveurDePage();
  const navigateur = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: DRAPEAUX });
  const urlDePage = `http://127.0.0.1:${pages.address().port}/index.html`;

  /**
   * Opens the page in a fresh context.
   * opts.serveur: address put in page storage before load (null: none);
   * opts.pont: answers of the stub bridge (absent: no bridge);
   * opts.horloge: install Playwright's clock before load;
   * opts.sockets: count the page's sockets;
   * opts.requetes: note the page's requests (window.__requetes);
   * opts.socketsRefuses: every socket creation throws, as for an address the web view refuses;
   * opts.session: what session storage holds at the first load, {key: text};
   * opts.coquille: the shell's side of some commands, {cmd: (args) => answer}, run in the test
   *   and so kept across the page's loads (needs opts.pont).
   */
  async function ouvrir(opts = {}) {
    const contexte = await navigateur.newContext({ viewport: { width: 320, height: 520 } });
    // Nothing may leave loopback.
    await contexte.route('**/*', (route) => {
      const hote = new URL(route.request().url()).hostname;
      if (hote === '127.0.0.1' || hote === 'localhost' || hote === '[::1]') return route.fallback();
      return route.abort('blockedbyclient');
    });
    const page = await contexte.newPage();
    const journal = [];
    page.on('console', (m) => journal.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => journal.push(`pageerror: ${e.message}`));
    page.journal = journal;
    page.demandes = [];
    page.on('request', (r) => page.demandes.push(r.url()));
    const serveur = opts.serveur === undefined ? faux.url : opts.serveur;
    if (serveur !== null) {
      await page.addInitScript((s) => {
        if (!localStorage.getItem('zolt-server')) localStorage.setItem('zolt-server', s);
      }, serveur);
    }
    if (opts.session) {
      await page.addInitScript((cles) => {
        if (sessionStorage.getItem('__pose') !== null) return;
        sessionStorage.setItem('__pose', '1');
        for (const [k, v] of Object.entries(cles)) sessionStorage.setItem(k, v);
      }, opts.session);
    }
    if (opts.coquille) {
      await page.exposeFunction('__coquille', (cmd, args) => opts.coquille[cmd](args));
    }
    if (opts.pont) {
      const reponses = { ...opts.pont };
      for (const cmd of Object.keys(opts.coquille || {})) reponses[cmd] = { coquille: true };
      await page.addInitScript(pontFactice, reponses);
    }
    if (opts.sockets) await page.addInitScript(espionDeSockets);
    if (opts.requetes) await page.addInitScript(espionDeRequetes);
    if (opts.socketsRefuses) {
      await page.addInitScript(() => {
        window.WebSocket = function () { throw new SyntaxError('adresse refusée'); };
      });
    }
    if (opts.horloge) await page.clock.install({ time: new Date('2026-01-01T12:00:00Z') });
    await page.goto(urlDePage);
    return page;
  }

  async function arreter() {
    await navigateur.close();
    await new Promise((resolve) => pages.close(resolve));
    await faux.stop();
  }

  return { faux, ouvrir, arreter, urlDePage };
}

module.exports = { demarrer, DRAPEAUX };
