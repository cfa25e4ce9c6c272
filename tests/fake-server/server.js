#!/usr/bin/env node
// Fake Zolt Server for every test layer (C++ integration, page tests in Chromium,
// end-to-end tests of the real program). Node.js standard library only.
//
//   node tests/fake-server/server.js [--port N] [--host 127.0.0.1]
//        [--tls-cert FILE --tls-key FILE] [--state FILE] [--control-stdin] [--verbose]
//
// Prints one JSON line on stdout once listening: {"event":"listening","port":N,"url":"..."}.
// The server's endpoints are served from a mutable model (see defaultState);
// the control API lives under /__fake/ (see README.md). Only loopback addresses are allowed.
'use strict';

const http = require('node:http');
const https = require('node:https');
const crypto = require('node:crypto');
const fs = require('node:fs');
const zlib = require('node:zlib');
const { URL } = require('node:url');

// ---------------------------------------------------------------------------
// Default data

const COVERS = {
  kindOfBlue: 'a1b2c3d4e5f60718.jpg',
  blueTrain: '/api/v1/library/artwork/blue-train.jpg',
  mingus: 'covers/mingus-ah-um.png',
};

function defaultLibrary() {
  const artists = [
    { id: 1, name: 'Miles Davis', image_path: 'miles-davis.jpg' },
    { id: 2, name: 'John Coltrane', image_path: 'john-coltrane.jpg' },
    { id: 3, name: 'Charles Mingus', image_path: null },
    { id: 4, name: 'Bill Evans', image_path: 'bill-evans.jpg' },
    { id: 5, name: 'Miles Kane', image_path: null },
  ];
  const albums = [
    { id: 10, title: 'Kind of Blue', artist_name: 'Miles Davis', cover_path: COVERS.kindOfBlue },
    { id: 11, title: 'Blue Train', artist_name: 'John Coltrane', cover_path: COVERS.blueTrain },
    { id: 12, title: 'Mingus Ah Um', artist_name: 'Charles Mingus', cover_path: COVERS.mingus },
    { id: 13, title: 'Sketches of Spain', artist_name: 'Miles Davis', cover_path: 'sketches.jpg' },
  ];
  const tracks = [
    { id: 101, title: 'So What', artist_name: 'Miles Davis', album_title: 'Kind of Blue', album_id: 10, duration_ms: 562000, cover_path: COVERS.kindOfBlue },
    { id: 102, title: 'Freddie Freeloader', artist_name: 'Miles Davis', album_title: 'Kind of Blue', album_id: 10, duration_ms: 589000, cover_path: COVERS.kindOfBlue },
    { id: 103, title: 'Blue in Green', artist_name: 'Miles Davis', album_title: 'Kind of Blue', album_id: 10, duration_ms: 337000, cover_path: COVERS.kindOfBlue },
    { id: 111, title: 'Blue Train', artist_name: 'John Coltrane', album_title: 'Blue Train', album_id: 11, duration_ms: 643000, cover_path: COVERS.blueTrain },
    { id: 112, title: 'Moment\'s Notice', artist_name: 'John Coltrane', album_title: 'Blue Train', album_id: 11, duration_ms: 551000, cover_path: COVERS.blueTrain },
    { id: 121, title: 'Goodbye Pork Pie Hat', artist_name: 'Charles Mingus', album_title: 'Mingus Ah Um', album_id: 12, duration_ms: 344000, cover_path: COVERS.mingus },
    { id: 131, title: 'Concierto de Aranjuez', artist_name: 'Miles Davis', album_title: 'Sketches of Spain', album_id: 13, duration_ms: 979000, cover_path: 'sketches.jpg' },
  ];
  return { artists, albums, tracks };
}

function defaultServices() {
  return {
    qobuz: {
      albums: [
        { source_id: 'qz-0060253764827', title: 'Kind of Blue (Legacy Edition)', artist_name: 'Miles Davis', cover_path: 'https://static.qobuz.example/images/covers/kob_600.jpg' },
        { source_id: 'qz-0602498840498', title: 'A Love Supreme', artist_name: 'John Coltrane', cover_path: 'https://static.qobuz.example/images/covers/als_600.jpg' },
      ],
      tracks: [
        { source_id: 'qz-t-19512572', title: 'So What (Live)', artist_name: 'Miles Davis', album_title: 'Live at Newport', cover_path: 'https://static.qobuz.example/images/covers/newport_600.jpg', duration_ms: 601000, disponible: true },
        { source_id: 19512573, title: 'Blue in Green (Take 3)', artist_name: 'Miles Davis', album_title: 'Kind of Blue (Legacy Edition)', cover_path: 'https://static.qobuz.example/images/covers/kob_600.jpg', duration_ms: 340000, disponible: true },
        { source_id: 'qz-t-00000001', title: 'Blue Seven', artist_name: 'Sonny Rollins', album_title: 'Saxophone Colossus', cover_path: null, duration_ms: 677000, disponible: false },
      ],
    },
    tidal: {
      albums: [
        { source_id: 77000123, title: 'Miles Ahead', artist_name: 'Miles Davis', cover_path: 'https://resources.tidal.example/images/ma/640x640.jpg' },
      ],
      tracks: [
        { source_id: '77000124', title: 'Blue Monk', artist_name: 'Thelonious Monk', album_title: 'Monk\'s Dream', cover_path: 'https://resources.tidal.example/images/md/640x640.jpg', duration_ms: 452000, disponible: true },
      ],
    },
  };
}

function nowPlayingOf(track) {
  if (!track) return null;
  return {
    track_id: track.id,
    title: track.title,
    artist_name: track.artist_name,
    album_title: track.album_title,
    duration_ms: track.duration_ms,
    cover_path: track.cover_path,
  };
}

function defaultState() {
  const library = defaultLibrary();
  return {
    version: '2.1.0',
    // The zone model. Widget data and the zone list are derived from it.
    zones: [
      { zone_id: 1, name: 'Salon', state: 'playing', position_ms: 83000, volume: 0.5, volume_curve: 'db60', now_playing: nowPlayingOf(library.tracks[0]) },
      { zone_id: 2, name: 'Cuisine', state: 'paused', position_ms: 120500, volume: 0.3, volume_curve: 'linear', now_playing: nowPlayingOf(library.tracks[3]) },
      { zone_id: 3, name: 'Bureau', state: 'stopped', position_ms: 0, volume: 0.8, volume_curve: 'linear', now_playing: null },
    ],
    library,
    services: defaultServices(),
    // Reply of GET /vue-mini.json: null answers 404 (no mini view); an object is sent as JSON.
    vueMini: null,
    // Zone commands change the model and push the matching event to WebSocket clients.
    liveEvents: true,
    // POST /api/v1/system/stop answers 200 then stops listening (like the real server).
    stopOnStop: true,
    // Positions of playing zones advance with real time, up to the track's duration.
    clock: false,
  };
}

// ---------------------------------------------------------------------------
// A small PNG made at start (8x8, two colours), served for every artwork. Others may draw
// their own (size, colours, squares of `carre` pixels), for covers that differ.

function crc32(buf) {
  let c;
  const table = crc32.table || (crc32.table = Array.from({ length: 256 }, (_, n) => {
    c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  }));
  let crc = 0xffffffff;
  for (const b of buf) crc = table[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

function makePng(size = 8, a = [0xe8, 0xb0, 0x30], b = [0x1e, 0x3a, 0x8a], carre = 1) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = [0];
    for (let x = 0; x < size; x++) {
      row.push(...((Math.floor(x / carre) + Math.floor(y / carre)) % 2 ? b : a));
    }
    rows.push(Buffer.from(row));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

const ARTWORK_PNG = makePng();

const BASE_PAGE = '<!doctype html>\n<html lang="fr"><head><meta charset="utf-8"><title>Zolt Server</title></head>\n' +
  '<body><h1>Zolt Server</h1><p id="fake">fake server page</p></body></html>\n';

// ---------------------------------------------------------------------------
// The fake

class FakeZolt {
  constructor(opts) {
    this.host = opts.host || '127.0.0.1';
    this.port = opts.port || 0;
    this.tls = opts.tls || null;
    this.verbose = !!opts.verbose;
    this.onEvent = opts.onEvent || (() => {});
    this.initialOverrides = opts.state || {};
    this.sockets = new Set();
    this.wsClients = new Set();
    this.pending = new Set(); // timers and held requests, cleared on reset/down
    this.waiters = new Set();
    this.listening = false;
    this.startedAt = Date.now();
    this.nextWsId = 1;
    this.resetAll();
    const handler = (req, res) => this.onRequest(req, res);
    this.server = this.tls ? https.createServer({ cert: this.tls.cert, key: this.tls.key }, handler)
      : http.createServer(handler);
    this.server.keepAliveTimeout = 60000;
    this.server.headersTimeout = 65000;
    this.server.requestTimeout = 0;
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    if (this.tls) {
      this.server.on('secureConnection', (s) => {
        this.sockets.add(s);
        s.on('close', () => this.sockets.delete(s));
      });
    }
    this.server.on('upgrade', (req, socket, head) => this.onUpgrade(req, socket, head));
    this.server.on('clientError', (err, socket) => {
      if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    });
  }

  resetAll() {
    this.state = Object.assign(defaultState(), structuredClone(this.initialOverrides));
    this.routes = [];
    this.requests = [];
    this.wsReceived = [];
    this.nextId = 1;
    this.clockAt = Date.now();
  }

  // Moves the playing zones on by the time since the last tick, when the clock runs.
  tick() {
    const now = Date.now();
    if (this.state.clock) {
      for (const z of this.state.zones) {
        if (z.state !== 'playing' || typeof z.position_ms !== 'number') continue;
        const fin = z.now_playing && z.now_playing.duration_ms;
        z.position_ms += now - this.clockAt;
        if (typeof fin === 'number' && fin > 0) z.position_ms = Math.min(z.position_ms, fin);
      }
    }
    this.clockAt = now;
  }

  log(...a) { if (this.verbose) process.stderr.write(`[fake-zolt] ${a.join(' ')}\n`); }

  url() { return `${this.tls ? 'https' : 'http'}://${this.host}:${this.port}`; }

  listen() {
    return new Promise((resolve, reject) => {
      if (this.listening) return resolve(this.port);
      const onError = (e) => { this.server.off('listening', onOk); reject(e); };
      const onOk = () => {
        this.server.off('error', onError);
        this.port = this.server.address().port;
        this.listening = true;
        resolve(this.port);
      };
      this.server.once('error', onError);
      this.server.once('listening', onOk);
      this.server.listen(this.port, this.host);
    });
  }

  // Stops listening and drops every open connection (HTTP keep-alive, held requests, WebSockets).
  down() {
    return new Promise((resolve) => {
      if (!this.listening) return resolve();
      this.listening = false;
      this.clearPending();
      this.server.close(() => resolve());
      for (const s of this.sockets) s.destroy();
      for (const c of this.wsClients) c.socket.destroy();
      this.wsClients.clear();
    });
  }

  clearPending() {
    for (const p of this.pending) p.cancel();
    this.pending.clear();
  }

  hold(cancel) {
    const p = { cancel };
    this.pending.add(p);
    return () => this.pending.delete(p);
  }

  // --- recording ----------------------------------------------------------

  record(req, body, extra = {}) {
    const u = new URL(req.url, 'http://fake.invalid');
    const query = {};
    for (const [k, v] of u.searchParams) {
      if (k in query) query[k] = [].concat(query[k], v); else query[k] = v;
    }
    const rawHeaders = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) rawHeaders.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    const entry = Object.assign({
      id: this.nextId++,
      time_ms: Date.now() - this.startedAt,
      at_ms: Date.now(),
      method: req.method,
      path: u.pathname,
      rawQuery: u.search.startsWith('?') ? u.search.slice(1) : u.search,
      query,
      target: req.url,
      httpVersion: req.httpVersion,
      headers: req.headers,
      rawHeaders,
      body: body.toString('utf8'),
      bodyBase64: body.toString('base64'),
      remotePort: req.socket.remotePort,
    }, extra);
    this.requests.push(entry);
    this.notify();
    return entry;
  }

  notify() {
    for (const w of [...this.waiters]) w.check();
  }

  // --- routes -------------------------------------------------------------

  findRoute(method, path, query) {
    for (let i = this.routes.length - 1; i >= 0; i--) {
      const r = this.routes[i];
      if (r.method !== '*' && r.method !== method) continue;
      if (r.path.endsWith('*') ? !path.startsWith(r.path.slice(0, -1)) : r.path !== path) continue;
      if (r.query && !Object.entries(r.query).every(([k, v]) => String(query[k]) === String(v))) continue;
      if (r.times !== undefined) {
        r.times -= 1;
        if (r.times <= 0) this.routes.splice(i, 1);
      }
      return r;
    }
    return null;
  }

  addRoute(want) {
    if (!want || typeof want.path !== 'string') throw new Error('route needs a path');
    const r = Object.assign({}, want);
    r.method = (want.method || 'GET').toUpperCase();
    if (r.times !== undefined && !(Number.isInteger(r.times) && r.times > 0)) throw new Error('times must be a positive integer');
    const modes = ['reply', 'no-answer', 'close', 'hang-body', 'stream'];
    if (want.mode === 'stream' && !(Number.isInteger(want.size) && want.size >= 0)) throw new Error('stream needs a size');
    r.mode = want.mode || 'reply';
    if (!modes.includes(r.mode)) throw new Error(`mode must be one of ${modes.join(', ')}`);
    this.routes.push(r);
    return r;
  }

  // --- HTTP ---------------------------------------------------------------

  corsHeaders(req) {
    const h = {
      'Access-Control-Allow-Origin': req.headers.origin || '*',
      'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
      'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || 'Content-Type',
      'Access-Control-Max-Age': '600',
    };
    if (req.headers.origin) h.Vary = 'Origin';
    if (req.headers['access-control-request-private-network']) h['Access-Control-Allow-Private-Network'] = 'true';
    return h;
  }

  onRequest(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const u = new URL(req.url, 'http://fake.invalid');
      if (u.pathname.startsWith('/__fake/')) {
        this.onControl(req, res, u, body).catch((e) => this.sendJson(req, res, 500, { error: String(e && e.message || e) }));
        return;
      }
      const rec = this.record(req, body);
      this.log(req.method, req.url);
      const route = this.findRoute(req.method, u.pathname, rec.query);
      if (route) this.applyRoute(req, res, u, body, route, rec);
      else this.serve(req, res, u, body);
    });
  }

  applyRoute(req, res, u, body, route, rec) {
    const act = () => {
      if (route.mode === 'close') { req.socket.destroy(); return; }
      if (route.mode === 'stream') { this.stream(req, route, rec); return; }
      if (route.mode === 'no-answer') {
        const release = this.hold(() => req.socket.destroy());
        req.socket.once('close', release);
        this.noteClose(rec, req.socket);
        return;
      }
      const hasReply = ['status', 'body', 'json', 'bodyBase64'].some((k) => route[k] !== undefined);
      if (!hasReply && route.mode === 'reply') { this.serve(req, res, u, body); return; }
      let payload = Buffer.alloc(0);
      let type = route.contentType;
      if (route.json !== undefined) { payload = Buffer.from(JSON.stringify(route.json)); type = type || 'application/json'; }
      else if (route.bodyBase64 !== undefined) payload = Buffer.from(route.bodyBase64, 'base64');
      else if (route.body !== undefined) payload = Buffer.from(String(route.body), 'utf8');
      const headers = route.cors === false ? {} : this.corsHeaders(req);
      if (type) headers['Content-Type'] = type;
      Object.assign(headers, route.headers || {});
      if (route.mode === 'hang-body') {
        headers['Content-Length'] = String(Math.max(payload.length, 2) * 2);
        res.writeHead(route.status || 200, headers);
        res.write(payload.subarray(0, Math.ceil(payload.length / 2)));
        const release = this.hold(() => req.socket.destroy());
        req.socket.once('close', release);
        this.noteClose(rec, req.socket);
        return;
      }
      headers['Content-Length'] = String(payload.length);
      res.writeHead(route.status || 200, headers);
      res.end(req.method === 'HEAD' ? undefined : payload);
    };
    const delay = Number(route.delayMs) || 0;
    if (delay > 0) {
      const t = setTimeout(() => { release(); if (!req.socket.destroyed) act(); }, delay);
      const release = this.hold(() => { clearTimeout(t); req.socket.destroy(); });
      req.socket.once('close', () => { clearTimeout(t); release(); });
    } else {
      act();
    }
  }

  // A request held without its whole answer notes in its record when its connection closed (the
  // client gave up, or the fake dropped it): which requests were open at once can be read back.
  noteClose(rec, socket) {
    socket.once('close', () => { rec.closed_ms = Date.now() - this.startedAt; });
  }

  // A raw reply of `size` bytes, written as the client reads them (chunkBytes at a time, every
  // chunkDelayMs), with the Content-Length `contentLength` (default: the true size; a number may
  // lie; null: none, the body ends when the connection closes). The record's bytesSent counts
  // what was written, streamEnded says the stream is over (sent, or the client left).
  stream(req, route, rec) {
    const socket = req.socket;
    const chunk = Buffer.alloc(Number(route.chunkBytes) || 65536, 0x78);
    const pause = Number(route.chunkDelayMs) || 0;
    const length = route.contentLength === undefined ? route.size : route.contentLength;
    let head = `HTTP/1.1 ${route.status || 200} OK\r\nContent-Type: ${route.contentType || 'application/octet-stream'}\r\n`;
    head += length === null ? 'Connection: close\r\n\r\n' : `Content-Length: ${length}\r\n\r\n`;
    rec.bytesSent = 0;
    rec.streamEnded = false;
    const end = () => {
      if (rec.streamEnded) return;
      rec.streamEnded = true;
      release();
      this.notify();
    };
    const release = this.hold(() => socket.destroy());
    socket.once('close', end);
    const next = () => {
      if (rec.streamEnded) return;
      if (socket.destroyed) return end();
      if (rec.bytesSent >= route.size) { end(); socket.end(); return; }
      const part = chunk.subarray(0, Math.min(chunk.length, route.size - rec.bytesSent));
      rec.bytesSent += part.length;
      const more = () => (pause > 0 ? setTimeout(next, pause) : setImmediate(next));
      if (socket.write(part)) more(); else socket.once('drain', more);
    };
    socket.write(head);
    next();
  }

  send(req, res, status, body, type, extra = {}) {
    const payload = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
    const headers = Object.assign(this.corsHeaders(req), { 'Content-Length': String(payload.length) }, extra);
    if (type) headers['Content-Type'] = type;
    res.writeHead(status, headers);
    res.end(req.method === 'HEAD' ? undefined : payload);
  }

  sendJson(req, res, status, value) {
    this.send(req, res, status, JSON.stringify(value), 'application/json');
  }

  parseJsonBody(body) {
    if (!body.length) return undefined;
    try { return JSON.parse(body.toString('utf8')); } catch { return undefined; }
  }

  zone(id) { return this.state.zones.find((z) => String(z.zone_id) === String(id)); }

  widgetZone(z) {
    return { zone_id: z.zone_id, zone_name: z.name, state: z.state, position_ms: z.position_ms, volume: z.volume, now_playing: z.now_playing || null };
  }

  event(type, data) {
    if (this.state.liveEvents) this.broadcast({ type, data });
  }

  // The server's own endpoints.
  serve(req, res, u, body) {
    this.tick();
    const p = u.pathname;
    const m = req.method;
    if (m === 'OPTIONS') {
      res.writeHead(204, Object.assign(this.corsHeaders(req), { 'Content-Length': '0' }));
      return res.end();
    }
    if ((m === 'GET' || m === 'HEAD') && (p === '/' || p === '/index.html')) return this.send(req, res, 200, BASE_PAGE, 'text/html; charset=utf-8');
    if ((m === 'GET' || m === 'HEAD') && p === '/ws') return this.sendJson(req, res, 426, { error: 'upgrade required' });
    if (m === 'GET' && p === '/api/v1/widget/data') {
      const zid = u.searchParams.get('zone_id');
      if (zid !== null) {
        const z = this.zone(zid);
        if (!z) return this.sendJson(req, res, 404, { error: 'zone not found' });
        return this.sendJson(req, res, 200, this.widgetZone(z));
      }
      return this.sendJson(req, res, 200, { zones: this.state.zones.map((z) => this.widgetZone(z)) });
    }
    if (m === 'GET' && p === '/api/v1/zones') {
      return this.sendJson(req, res, 200, { zones: this.state.zones.map((z) => ({ id: z.zone_id, name: z.name, state: z.state, volume: z.volume, volume_curve: z.volume_curve })) });
    }
    const zm = /^\/api\/v1\/zones\/(-?\d+)\/([a-z]+)$/.exec(p);
    if (zm) return this.zoneCommand(req, res, m, zm[1], zm[2], this.parseJsonBody(body));
    if (m === 'GET' && p === '/api/v1/search') return this.sendJson(req, res, 200, this.search(u.searchParams));
    if (m === 'GET' && p === '/api/v1/system/version') return this.sendJson(req, res, 200, { version: this.state.version });
    if (m === 'POST' && p === '/api/v1/system/stop') {
      this.sendJson(req, res, 200, { ok: true, stopping: !!this.state.stopOnStop });
      if (this.state.stopOnStop) res.on('finish', () => setTimeout(() => this.down().then(() => this.onEvent({ event: 'down', reason: 'system/stop' })), 20));
      return undefined;
    }
    if ((m === 'GET' || m === 'HEAD') && p === '/vue-mini.json') {
      if (this.state.vueMini === null || this.state.vueMini === undefined) return this.sendJson(req, res, 404, { error: 'not found' });
      return this.sendJson(req, res, 200, this.state.vueMini);
    }
    if ((m === 'GET' || m === 'HEAD') && p.startsWith('/api/v1/library/artwork/') && p.length > '/api/v1/library/artwork/'.length) {
      return this.send(req, res, 200, ARTWORK_PNG, 'image/png', { 'Cache-Control': 'max-age=3600' });
    }
    return this.sendJson(req, res, 404, { error: 'not found' });
  }

  zoneCommand(req, res, method, id, cmd, body) {
    const z = this.zone(id);
    const zoneId = z ? z.zone_id : Number(id);
    const known = { pause: 'POST', resume: 'POST', next: 'POST', previous: 'POST', seek: 'POST', play: 'POST', volume: 'PUT' };
    if (!known[cmd]) return this.sendJson(req, res, 404, { error: 'not found' });
    if (known[cmd] !== method) return this.sendJson(req, res, 405, { error: 'method not allowed' });
    if (!z) return this.sendJson(req, res, 404, { error: 'zone not found' });
    const tracks = this.state.library.tracks;
    const changeTrack = (t, type) => {
      z.now_playing = nowPlayingOf(t);
      z.position_ms = 0;
      z.state = 'playing';
      this.event(type, { zone_id: zoneId, now_playing: z.now_playing });
    };
    switch (cmd) {
      case 'pause': z.state = 'paused'; this.event('playback.paused', { zone_id: zoneId }); break;
      case 'resume': z.state = 'playing'; this.event('playback.resumed', { zone_id: zoneId }); break;
      case 'next':
      case 'previous': {
        const i = tracks.findIndex((t) => z.now_playing && t.id === z.now_playing.track_id);
        const step = cmd === 'next' ? 1 : -1;
        const t = tracks[((i < 0 ? 0 : i + step) + tracks.length) % tracks.length];
        if (t) changeTrack(t, 'playback.track_changed');
        break;
      }
      case 'seek': {
        if (!body || typeof body.position_ms !== 'number') return this.sendJson(req, res, 400, { error: 'position_ms required' });
        z.position_ms = body.position_ms;
        this.event('playback.seek', { zone_id: zoneId, position_ms: z.position_ms });
        break;
      }
      case 'play': {
        if (!body || typeof body !== 'object') return this.sendJson(req, res, 400, { error: 'body required' });
        let t = null;
        if (body.track_id !== undefined) t = tracks.find((x) => x.id === body.track_id);
        else if (body.album_id !== undefined) t = tracks.find((x) => x.album_id === body.album_id);
        else if (body.artist_id !== undefined) {
          const a = this.state.library.artists.find((x) => x.id === body.artist_id);
          t = a && tracks.find((x) => x.artist_name === a.name);
        } else if (body.source && (body.source_id !== undefined || body.streaming_album_id !== undefined)) {
          const block = this.state.services[body.source] || {};
          if (body.source_id !== undefined) {
            const s = (block.tracks || []).find((x) => String(x.source_id) === String(body.source_id)) || body;
            t = { id: null, title: s.title, artist_name: s.artist_name, album_title: s.album_title, duration_ms: s.duration_ms, cover_path: s.cover_path };
          } else {
            const a = (block.albums || []).find((x) => String(x.source_id) === String(body.streaming_album_id));
            if (a) t = { id: null, title: a.title, artist_name: a.artist_name, album_title: a.title, duration_ms: 300000, cover_path: a.cover_path };
          }
        }
        if (!t) return this.sendJson(req, res, 404, { error: 'nothing to play' });
        changeTrack(t, 'playback.started');
        break;
      }
      case 'volume': {
        if (!body || typeof body.volume !== 'number') return this.sendJson(req, res, 400, { error: 'volume required' });
        let v = body.volume > 1 ? body.volume / 100 : body.volume;
        v = Math.min(1, Math.max(0, v));
        z.volume = v;
        this.event('playback.volume', { zone_id: zoneId, volume: v });
        break;
      }
      default: break;
    }
    return this.sendJson(req, res, 200, { ok: true });
  }

  search(params) {
    const q = (params.get('q') || '').trim().toLowerCase();
    let limit = parseInt(params.get('limit') || '20', 10);
    if (!Number.isFinite(limit) || limit <= 0) limit = 20;
    limit = Math.min(limit, 50);
    const sourcesParam = params.get('sources');
    const sources = sourcesParam === null ? null : sourcesParam.split(',').map((s) => s.trim()).filter(Boolean);
    const wants = (s) => sources === null || sources.includes(s);
    const match = (o, keys) => !q || keys.some((k) => typeof o[k] === 'string' && o[k].toLowerCase().includes(q));
    const lib = this.state.library;
    const page = (list, keys) => {
      const all = list.filter((o) => match(o, keys));
      return { items: all.slice(0, limit), total: all.length, more: all.length > limit };
    };
    const localBlock = { artists: [], albums: [], tracks: [], totals: { artists: 0, albums: 0, tracks: 0 }, has_more: { artists: false, albums: false, tracks: false } };
    if (wants('local')) {
      const a = page(lib.artists, ['name']);
      const al = page(lib.albums, ['title', 'artist_name']);
      const t = page(lib.tracks, ['title', 'artist_name', 'album_title']);
      localBlock.artists = a.items;
      localBlock.albums = al.items;
      localBlock.tracks = t.items.map(({ album_id, duration_ms, ...rest }) => rest);
      localBlock.totals = { artists: a.total, albums: al.total, tracks: t.total };
      localBlock.has_more = { artists: a.more, albums: al.more, tracks: t.more };
    }
    const services = {};
    for (const [key, block] of Object.entries(this.state.services || {})) {
      if (!block || !wants(key)) continue;
      services[key] = {
        albums: page(block.albums || [], ['title', 'artist_name']).items,
        tracks: page(block.tracks || [], ['title', 'artist_name', 'album_title']).items,
      };
    }
    return { query: params.get('q') || '', local: localBlock, services };
  }

  // --- control API --------------------------------------------------------

  async onControl(req, res, u, body) {
    const p = u.pathname.slice('/__fake'.length);
    const m = req.method;
    let json;
    if (body.length) {
      try { json = JSON.parse(body.toString('utf8')); } catch { return this.sendJson(req, res, 400, { error: 'control body must be JSON' }); }
    }
    const ok = (v = { ok: true }) => this.sendJson(req, res, 200, v);
    const bad = (e) => this.sendJson(req, res, 400, { error: String(e && e.message || e) });
    if (m === 'OPTIONS') { res.writeHead(204, this.corsHeaders(req)); return res.end(); }
    if (p === '/health' && m === 'GET') return ok({ ok: true, port: this.port, url: this.url() });
    if (p === '/reset' && m === 'POST') {
      // Open WebSockets stay: a page under test keeps its socket across a reset.
      this.clearPending();
      this.resetAll();
      return ok();
    }
    if (p === '/routes') {
      if (m === 'GET') return ok(this.routes);
      if (m === 'DELETE') { this.routes = []; return ok(); }
      if (m === 'POST') {
        try {
          const list = Array.isArray(json) ? json : [json];
          for (const r of list) this.addRoute(r);
        } catch (e) { return bad(e); }
        return ok();
      }
    }
    if (p === '/requests') {
      if (m === 'GET') return ok(this.filterRequests(u.searchParams));
      if (m === 'DELETE') { this.requests = []; return ok(); }
    }
    if (p === '/wait' && m === 'POST') return this.waitFor(req, res, json || {});
    if (p === '/state') {
      if (m === 'GET') return ok(this.state);
      if (m === 'PUT' || m === 'POST') {
        if (!json || typeof json !== 'object' || Array.isArray(json)) return bad('state must be an object');
        this.tick();
        Object.assign(this.state, json);
        return ok(this.state);
      }
    }
    if (p === '/ws' && m === 'GET') {
      return ok({
        clients: [...this.wsClients].map((c) => ({ id: c.id, path: c.path, subscriptions: c.subscriptions })),
        received: this.wsReceived,
      });
    }
    if (p === '/ws/send' && m === 'POST') {
      if (json === undefined) return bad('message required');
      const msg = json && Object.prototype.hasOwnProperty.call(json, 'text') && typeof json.text === 'string' && Object.keys(json).length === 1
        ? json.text : json;
      return ok({ sent: this.broadcast(msg) });
    }
    if (p === '/ws/close' && m === 'POST') {
      const code = (json && json.code) || 1001;
      let n = 0;
      for (const c of [...this.wsClients]) { c.close(code, (json && json.reason) || ''); n++; }
      return ok({ closed: n });
    }
    if (p === '/ws/reset' && m === 'POST') return ok({ reset: this.resetWebSockets() });
    if (p === '/down' && m === 'POST') {
      const forMs = json && Number(json.forMs);
      this.sendJson(req, res, 200, { ok: true });
      res.on('finish', () => setTimeout(async () => {
        await this.down();
        this.onEvent({ event: 'down' });
        if (forMs > 0) setTimeout(() => this.up(), forMs);
      }, 10));
      return undefined;
    }
    return this.sendJson(req, res, 404, { error: `unknown control ${m} ${u.pathname}` });
  }

  async up() {
    try {
      await this.listen();
      this.onEvent({ event: 'listening', port: this.port, url: this.url() });
    } catch (e) {
      this.onEvent({ event: 'error', error: String(e.message || e) });
    }
  }

  filterRequests(params) {
    const method = params.get('method');
    const path = params.get('path');
    return this.requests.filter((r) => (!method || r.method === method.toUpperCase())
      && (!path || (path.endsWith('*') ? r.path.startsWith(path.slice(0, -1)) : r.path === path)));
  }

  // Long poll: {method?, path?, count=1, timeoutMs=5000} on requests, or {wsClients: n}, or {wsMessages: n}.
  waitFor(req, res, want) {
    const timeoutMs = Number(want.timeoutMs) > 0 ? Number(want.timeoutMs) : 5000;
    const count = Number(want.count) > 0 ? Number(want.count) : 1;
    const params = new URLSearchParams();
    if (want.method) params.set('method', want.method);
    if (want.path) params.set('path', want.path);
    const probe = () => {
      if (want.wsClients !== undefined) return this.wsClients.size >= want.wsClients ? { ok: true, clients: this.wsClients.size } : null;
      if (want.wsMessages !== undefined) return this.wsReceived.length >= want.wsMessages ? { ok: true, received: this.wsReceived } : null;
      const found = this.filterRequests(params);
      return found.length >= count ? { ok: true, requests: found } : null;
    };
    const first = probe();
    if (first) return this.sendJson(req, res, 200, first);
    const w = {
      check: () => {
        const r = probe();
        if (!r) return;
        done();
        this.sendJson(req, res, 200, r);
      },
    };
    const t = setTimeout(() => { done(); this.sendJson(req, res, 408, { ok: false, error: 'timeout' }); }, timeoutMs);
    const done = () => { clearTimeout(t); this.waiters.delete(w); };
    req.socket.once('close', done);
    this.waiters.add(w);
    return undefined;
  }

  // --- WebSocket (RFC 6455, no extensions) --------------------------------

  onUpgrade(req, socket, head) {
    const u = new URL(req.url, 'http://fake.invalid');
    const rec = this.record(req, Buffer.alloc(0), { upgrade: true });
    this.log('UPGRADE', req.url);
    const route = this.findRoute(req.method, u.pathname, rec.query);
    if (route) {
      if (route.mode === 'close') return socket.destroy();
      if (route.mode === 'no-answer') {
        const release = this.hold(() => socket.destroy());
        socket.once('close', release);
        return undefined;
      }
      if (route.status !== undefined) {
        const payload = Buffer.from(route.json !== undefined ? JSON.stringify(route.json) : String(route.body || ''));
        socket.end(`HTTP/1.1 ${route.status} Refused\r\nContent-Length: ${payload.length}\r\nConnection: close\r\n\r\n${payload}`);
        return undefined;
      }
    }
    const key = req.headers['sec-websocket-key'];
    if (u.pathname !== '/ws' || !key || String(req.headers.upgrade).toLowerCase() !== 'websocket') {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return undefined;
    }
    const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    const client = new WsClient(this, socket, this.nextWsId++, u.pathname);
    this.wsClients.add(client);
    this.notify();
    if (head && head.length) client.onData(head);
    return undefined;
  }

  // Drops every WebSocket's connection with a TCP reset, no close frame: a network that failed
  // under the socket, while the HTTP API stays up.
  resetWebSockets() {
    let n = 0;
    for (const c of [...this.wsClients]) {
      c.closed = true;
      this.wsClients.delete(c);
      if (typeof c.socket.resetAndDestroy === 'function') c.socket.resetAndDestroy(); else c.socket.destroy();
      n++;
    }
    this.notify();
    return n;
  }

  broadcast(msg) {
    const text = typeof msg === 'string' ? msg : JSON.stringify(msg);
    let n = 0;
    for (const c of this.wsClients) if (c.sendText(text)) n++;
    return n;
  }
}

class WsClient {
  constructor(fake, socket, id, path) {
    this.fake = fake;
    this.socket = socket;
    this.id = id;
    this.path = path;
    this.subscriptions = [];
    this.buf = Buffer.alloc(0);
    this.fragments = null;
    this.closed = false;
    socket.on('data', (d) => this.onData(d));
    socket.on('close', () => { this.closed = true; fake.wsClients.delete(this); fake.notify(); });
    socket.on('error', () => {});
  }

  onData(d) {
    this.buf = Buffer.concat([this.buf, d]);
    for (;;) {
      if (this.buf.length < 2) return;
      const b0 = this.buf[0];
      const b1 = this.buf[1];
      const fin = (b0 & 0x80) !== 0;
      const opcode = b0 & 0x0f;
      const masked = (b1 & 0x80) !== 0;
      let len = b1 & 0x7f;
      let off = 2;
      if (len === 126) {
        if (this.buf.length < 4) return;
        len = this.buf.readUInt16BE(2); off = 4;
      } else if (len === 127) {
        if (this.buf.length < 10) return;
        len = Number(this.buf.readBigUInt64BE(2)); off = 10;
      }
      const maskLen = masked ? 4 : 0;
      if (this.buf.length < off + maskLen + len) return;
      const mask = masked ? this.buf.subarray(off, off + 4) : null;
      const payload = Buffer.from(this.buf.subarray(off + maskLen, off + maskLen + len));
      if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
      this.buf = this.buf.subarray(off + maskLen + len);
      this.onFrame(fin, opcode, payload);
    }
  }

  onFrame(fin, opcode, payload) {
    if (opcode === 0x8) { // close
      if (!this.closed) {
        this.writeFrame(0x8, payload.subarray(0, 2));
        this.closed = true;
        this.socket.end();
      }
      return;
    }
    if (opcode === 0x9) { this.writeFrame(0xa, payload); return; } // ping -> pong
    if (opcode === 0xa) return; // pong
    if (opcode === 0x1 || opcode === 0x2) this.fragments = { opcode, parts: [payload] };
    else if (opcode === 0x0 && this.fragments) this.fragments.parts.push(payload);
    else return;
    if (!fin) return;
    const whole = Buffer.concat(this.fragments.parts);
    const isText = this.fragments.opcode === 0x1;
    this.fragments = null;
    const text = whole.toString(isText ? 'utf8' : 'base64');
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    if (json && Array.isArray(json.subscribe)) this.subscriptions.push(...json.subscribe.map(String));
    this.fake.wsReceived.push({ client: this.id, time_ms: Date.now() - this.fake.startedAt, binary: !isText, text, json });
    this.fake.notify();
  }

  writeFrame(opcode, payload) {
    if (this.socket.destroyed || !this.socket.writable) return false;
    const len = payload.length;
    let header;
    if (len < 126) header = Buffer.from([0x80 | opcode, len]);
    else if (len < 65536) { header = Buffer.alloc(4); header[0] = 0x80 | opcode; header[1] = 126; header.writeUInt16BE(len, 2); }
    else { header = Buffer.alloc(10); header[0] = 0x80 | opcode; header[1] = 127; header.writeBigUInt64BE(BigInt(len), 2); }
    this.socket.write(Buffer.concat([header, payload]));
    return true;
  }

  sendText(text) { return this.closed ? false : this.writeFrame(0x1, Buffer.from(text, 'utf8')); }

  close(code, reason) {
    if (this.closed) return;
    const p = Buffer.alloc(2 + Buffer.byteLength(reason));
    p.writeUInt16BE(code, 0);
    p.write(reason, 2);
    this.writeFrame(0x8, p);
    this.closed = true;
    this.socket.end();
    setTimeout(() => this.socket.destroy(), 1000).unref();
  }
}

// ---------------------------------------------------------------------------
// Command line

function emit(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

function parseArgs(argv) {
  const o = { host: '127.0.0.1', port: 0 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') o.port = parseInt(next(), 10);
    else if (a === '--host') o.host = next();
    else if (a === '--tls-cert') o.cert = next();
    else if (a === '--tls-key') o.key = next();
    else if (a === '--state') o.stateFile = next();
    else if (a === '--control-stdin') o.controlStdin = true;
    else if (a === '--verbose') o.verbose = true;
    else if (a === '--help' || a === '-h') o.help = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

function isLoopback(host) {
  return host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

async function main() {
  let o;
  try { o = parseArgs(process.argv.slice(2)); } catch (e) {
    process.stderr.write(`fake-zolt: ${e.message}\n`);
    process.exit(2);
  }
  if (o.help) {
    process.stdout.write('usage: server.js [--port N] [--host 127.0.0.1] [--tls-cert F --tls-key F] [--state F.json] [--control-stdin] [--verbose]\n');
    return;
  }
  if (!isLoopback(o.host)) {
    process.stderr.write(`fake-zolt: refusing to listen on ${o.host}: loopback addresses only\n`);
    process.exit(2);
  }
  if (!Number.isInteger(o.port) || o.port < 0 || o.port > 65535) {
    process.stderr.write('fake-zolt: bad --port\n');
    process.exit(2);
  }
  const opts = { host: o.host, port: o.port, verbose: o.verbose, onEvent: emit };
  if (o.cert || o.key) {
    if (!o.cert || !o.key) { process.stderr.write('fake-zolt: --tls-cert and --tls-key go together\n'); process.exit(2); }
    opts.tls = { cert: fs.readFileSync(o.cert), key: fs.readFileSync(o.key) };
  }
  if (o.stateFile) opts.state = JSON.parse(fs.readFileSync(o.stateFile, 'utf8'));
  const fake = new FakeZolt(opts);
  try {
    await fake.listen();
  } catch (e) {
    process.stderr.write(`fake-zolt: cannot listen on ${o.host}:${o.port}: ${e.message}\n`);
    process.exit(1);
  }
  emit({ event: 'listening', port: fake.port, url: fake.url() });

  // Line commands on stdin: "down", "up", "stop". Signals: SIGUSR1 down, SIGUSR2 up.
  let line = '';
  if (o.controlStdin) {
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (d) => {
    line += d;
    let i;
    while ((i = line.indexOf('\n')) >= 0) {
      const cmd = line.slice(0, i).trim();
      line = line.slice(i + 1);
      if (cmd === 'down') fake.down().then(() => emit({ event: 'down' }));
      else if (cmd === 'up') fake.up();
      else if (cmd === 'stop') process.exit(0);
      else if (cmd) emit({ event: 'error', error: `unknown command ${cmd}` });
    }
  });
  process.stdin.on('end', () => { if (o.controlStdin) process.exit(0); });
  process.stdin.on('error', () => { if (o.controlStdin) process.exit(0); });
  }
  process.on('SIGUSR1', () => fake.down().then(() => emit({ event: 'down' })));
  process.on('SIGUSR2', () => fake.up());
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

if (require.main === module) main();

module.exports = { FakeZolt, defaultState, makePng };
