'use strict';
// Tests of the fake Zolt server itself: node --test tests/fake-server/
const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const https = require('node:https');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { start } = require('./index.js');

let fake;
before(async () => { fake = await start(); });
after(async () => { await fake.stop(); });
beforeEach(async () => { await fake.reset(); });

// A plain request with a fresh connection each time; resolves {status, headers, body(Buffer)}.
function request(url, { method = 'GET', headers = {}, body, timeoutMs = 5000, ca } = {}) {
  return new Promise((resolve, reject) => {
    const lib = url.startsWith('https:') ? https : http;
    const req = lib.request(url, { method, headers, agent: false, ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error('client timeout')));
    req.on('error', reject);
    req.end(body);
  });
}
const getJson = async (p, opts) => {
  const r = await request(fake.url + p, opts);
  return { status: r.status, headers: r.headers, json: JSON.parse(r.body.toString('utf8')) };
};

// Minimal WebSocket client (masked frames, text only).
function wsConnect(url) {
  return new Promise((resolve, reject) => {
    const key = crypto.randomBytes(16).toString('base64');
    const req = http.request(url.replace(/^ws/, 'http'), {
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': key },
    });
    req.on('upgrade', (res, socket) => {
      const expect = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      if (res.headers['sec-websocket-accept'] !== expect) return reject(new Error('bad accept'));
      const messages = [];
      const waiters = [];
      let buf = Buffer.alloc(0);
      let closed = false;
      const closeWaiters = [];
      socket.on('data', (d) => {
        buf = Buffer.concat([buf, d]);
        while (buf.length >= 2) {
          let len = buf[1] & 0x7f;
          let off = 2;
          if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); off = 4; }
          if (buf.length < off + len) return;
          const op = buf[0] & 0x0f;
          const payload = buf.subarray(off, off + len);
          buf = buf.subarray(off + len);
          if (op === 1) {
            messages.push(payload.toString('utf8'));
            while (waiters.length && messages.length) waiters.shift()(messages.shift());
          } else if (op === 8) {
            closed = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
          }
        }
      });
      let error = null;
      socket.on('error', (e) => { error = e.code; });
      // A destroyed socket has not closed yet: its close event, which sets the code, comes later.
      let fini = false;
      socket.on('close', () => { fini = true; if (!closed) closed = 1006; closeWaiters.forEach((f) => f(closed)); });
      const frame = (op, data) => {
        const mask = crypto.randomBytes(4);
        const p = Buffer.from(data);
        for (let i = 0; i < p.length; i++) p[i] ^= mask[i & 3];
        const head = p.length < 126 ? Buffer.from([0x80 | op, 0x80 | p.length]) : Buffer.from([0x80 | op, 0x80 | 126, p.length >> 8, p.length & 0xff]);
        socket.write(Buffer.concat([head, mask, p]));
      };
      resolve({
        send: (text) => frame(1, text),
        next: (timeoutMs = 3000) => new Promise((res2, rej2) => {
          if (messages.length) return res2(messages.shift());
          const t = setTimeout(() => rej2(new Error('no ws message')), timeoutMs);
          waiters.push((m) => { clearTimeout(t); res2(m); });
        }),
        closed: () => new Promise((res2) => (fini ? res2(closed) : closeWaiters.push(res2))),
        close: () => { frame(8, Buffer.from([0x03, 0xe8])); socket.end(); },
        destroy: () => socket.destroy(),
        error: () => error,
      });
    });
    req.on('response', (res) => reject(new Error(`no upgrade: ${res.statusCode}`)));
    req.on('error', reject);
    req.end();
  });
}

test('default data: widget data, one zone, zone list', async () => {
  const w = await getJson('/api/v1/widget/data');
  assert.equal(w.status, 200);
  assert.match(w.headers['content-type'], /^application\/json/);
  assert.ok(w.json.zones.length >= 3);
  const playing = w.json.zones.find((z) => z.state === 'playing');
  assert.equal(typeof playing.zone_id, 'number');
  assert.ok(playing.now_playing.title && playing.now_playing.cover_path && playing.now_playing.track_id);
  const one = await getJson('/api/v1/widget/data?zone_id=2');
  assert.equal(one.json.zone_id, 2);
  assert.equal(one.json.state, 'paused');
  assert.equal((await getJson('/api/v1/widget/data?zone_id=99')).status, 404);
  const zones = await getJson('/api/v1/zones');
  assert.deepEqual(zones.json.zones.map((z) => z.volume_curve).sort(), ['db60', 'linear', 'linear']);
  for (const z of zones.json.zones) {
    assert.equal(typeof z.id, 'number');
    assert.equal(typeof z.name, 'string');
    assert.equal(typeof z.volume, 'number');
  }
});

test('version, vue-mini, artwork, base page, unknown path', async () => {
  assert.deepEqual((await getJson('/api/v1/system/version')).json, { version: '2.1.0' });
  assert.equal((await request(fake.url + '/vue-mini.json')).status, 404);
  await fake.setState({ vueMini: { vue_mini: 1 } });
  assert.deepEqual((await getJson('/vue-mini.json')).json, { vue_mini: 1 });
  const art = await request(fake.url + '/api/v1/library/artwork/a1b2c3d4e5f60718.jpg?size=80');
  assert.equal(art.status, 200);
  assert.equal(art.headers['content-type'], 'image/png');
  assert.deepEqual([...art.body.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const page = await request(fake.url + '/?hote=widget');
  assert.equal(page.status, 200);
  assert.match(page.body.toString(), /Zolt Server/);
  assert.equal((await request(fake.url + '/nothing/here')).status, 404);
});

test('search: sources whitelist, limit, totals and has_more', async () => {
  const local = await getJson('/api/v1/search?q=blue&limit=1&sources=local');
  assert.equal(local.json.local.tracks.length, 1);
  assert.ok(local.json.local.totals.tracks > 1);
  assert.equal(local.json.local.has_more.tracks, true);
  assert.deepEqual(local.json.services, {});
  const q = await getJson('/api/v1/search?q=miles&limit=12&sources=qobuz');
  assert.deepEqual(Object.keys(q.json.services), ['qobuz']);
  assert.deepEqual(q.json.local.artists, []);
  assert.ok(q.json.services.qobuz.tracks.every((t) => 'source_id' in t && !('id' in t)));
  const all = await getJson('/api/v1/search?q=&limit=50');
  assert.deepEqual(Object.keys(all.json.services).sort(), ['qobuz', 'tidal']);
  assert.ok(all.json.local.artists.length > 0);
});

test('zone commands change the model', async () => {
  let r = await request(fake.url + '/api/v1/zones/1/pause', { method: 'POST' });
  assert.equal(r.status, 200);
  assert.equal((await getJson('/api/v1/widget/data?zone_id=1')).json.state, 'paused');
  r = await request(fake.url + '/api/v1/zones/1/volume', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: '{"volume":0.25}' });
  assert.equal(r.status, 200);
  assert.equal((await getJson('/api/v1/zones')).json.zones[0].volume, 0.25);
  r = await request(fake.url + '/api/v1/zones/1/play', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"album_id":11}' });
  assert.equal(r.status, 200);
  assert.equal((await getJson('/api/v1/widget/data?zone_id=1')).json.now_playing.album_title, 'Blue Train');
  assert.equal((await request(fake.url + '/api/v1/zones/42/next', { method: 'POST' })).status, 404);
  assert.equal((await request(fake.url + '/api/v1/zones/1/next')).status, 405);
});

test('clock: playing positions advance up to the duration; paused and stopped ones stay', async () => {
  const positions = async () => (await getJson('/api/v1/widget/data')).json.zones.map((z) => z.position_ms);
  const pause = () => new Promise((r) => setTimeout(r, 150));
  const [salon, cuisine, bureau] = await positions();
  await pause();
  assert.deepEqual(await positions(), [salon, cuisine, bureau], 'the clock is off by default');
  await fake.setState({ clock: true });
  await pause();
  let [s1, c1, b1] = await positions();
  assert.ok(s1 >= salon + 150 && s1 < salon + 2000, `playing zone moved on: ${salon} -> ${s1}`);
  assert.deepEqual([c1, b1], [cuisine, bureau]);
  await request(fake.url + '/api/v1/zones/1/pause', { method: 'POST' });
  [s1] = await positions();
  await pause();
  assert.equal((await positions())[0], s1, 'a paused zone keeps its position');
  await request(fake.url + '/api/v1/zones/1/seek', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"position_ms":561990}' });
  await request(fake.url + '/api/v1/zones/1/resume', { method: 'POST' });
  await pause();
  assert.equal((await positions())[0], 562000, 'held at the end of the track');
});

test('CORS on replies and preflight', async () => {
  const r = await request(fake.url + '/api/v1/zones', { headers: { Origin: 'zolt://localhost' } });
  assert.equal(r.headers['access-control-allow-origin'], 'zolt://localhost');
  const r2 = await request(fake.url + '/api/v1/zones');
  assert.equal(r2.headers['access-control-allow-origin'], '*');
  const pre = await request(fake.url + '/api/v1/zones/1/volume', {
    method: 'OPTIONS',
    headers: { Origin: 'http://127.0.0.1:5555', 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'content-type' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers['access-control-allow-origin'], 'http://127.0.0.1:5555');
  assert.match(pre.headers['access-control-allow-methods'], /PUT/);
  assert.match(pre.headers['access-control-allow-headers'], /content-type/i);
  await fake.route({ path: '/api/v1/zones', status: 503, body: 'x' });
  const r3 = await request(fake.url + '/api/v1/zones', { headers: { Origin: 'zolt://localhost' } });
  assert.equal(r3.status, 503);
  assert.equal(r3.headers['access-control-allow-origin'], 'zolt://localhost');
});

test('programmed replies: status, body, type, headers, bytes, times', async () => {
  await fake.route({ method: 'GET', path: '/api/v1/system/version', status: 500, body: 'boom', contentType: 'text/plain', headers: { 'X-Test': '1' } });
  let r = await request(fake.url + '/api/v1/system/version');
  assert.equal(r.status, 500);
  assert.equal(r.body.toString(), 'boom');
  assert.equal(r.headers['content-type'], 'text/plain');
  assert.equal(r.headers['x-test'], '1');
  await fake.route({ path: '/bytes', bodyBase64: Buffer.from([0x61, 0xff, 0x62]).toString('base64') });
  r = await request(fake.url + '/bytes');
  assert.deepEqual([...r.body], [0x61, 0xff, 0x62]);
  await fake.route({ path: '/once', json: { a: 1 }, times: 1 });
  assert.deepEqual(JSON.parse((await request(fake.url + '/once')).body), { a: 1 });
  assert.equal((await request(fake.url + '/once')).status, 404);
  await fake.route({ method: 'POST', path: '/api/v1/zones/*', status: 202 });
  assert.equal((await request(fake.url + '/api/v1/zones/3/next', { method: 'POST' })).status, 202);
  await fake.route({ path: '/redirect', status: 302, headers: { Location: '/api/v1/system/version' } });
  r = await request(fake.url + '/redirect');
  assert.equal(r.status, 302);
  assert.equal(r.headers.location, '/api/v1/system/version');
  await fake.clearRoutes();
  assert.equal((await request(fake.url + '/api/v1/system/version')).status, 200);
});

test('programmed replies: delay, no answer, closed connection, hung body', async () => {
  await fake.route({ path: '/api/v1/system/version', delayMs: 300 });
  let t0 = Date.now();
  const r = await request(fake.url + '/api/v1/system/version');
  assert.ok(Date.now() - t0 >= 280);
  assert.equal(JSON.parse(r.body).version, '2.1.0');

  await fake.route({ path: '/silent', mode: 'no-answer' });
  t0 = Date.now();
  await assert.rejects(request(fake.url + '/silent', { timeoutMs: 300 }), /client timeout/);
  assert.ok(Date.now() - t0 >= 280);

  await fake.route({ path: '/closed', mode: 'close' });
  await assert.rejects(request(fake.url + '/closed'), /socket hang up|ECONNRESET/);

  await fake.route({ path: '/hung', mode: 'hang-body', body: 'abcdef' });
  await assert.rejects(request(fake.url + '/hung', { timeoutMs: 300 }), /client timeout|aborted/);
});

test('a held request notes when its connection closed; one still open notes nothing', async () => {
  await fake.route({ path: '/silent', mode: 'no-answer' });
  await fake.route({ path: '/hung', mode: 'hang-body', body: 'abcdef' });
  await fake.route({ path: '/still', mode: 'no-answer' });
  const ouverte = request(fake.url + '/still', { timeoutMs: 10000 }).catch(() => {});
  for (const chemin of ['/silent', '/hung']) {
    await assert.rejects(request(fake.url + chemin, { timeoutMs: 300 }));
    let rec;
    for (let i = 0; i < 50 && !(rec = (await fake.requests({ path: chemin }))[0]).closed_ms; i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(rec.closed_ms - rec.time_ms >= 280, `${chemin}: ${rec.time_ms} → ${rec.closed_ms}`);
  }
  await fake.waitFor({ path: '/still' });
  const [encore] = await fake.requests({ path: '/still' });
  assert.equal(encore.closed_ms, undefined);
  // Answered requests note nothing, their connection being the client's to keep.
  await request(fake.url + '/api/v1/system/version');
  const [repondue] = await fake.requests({ path: '/api/v1/system/version' });
  assert.equal(repondue.closed_ms, undefined);
  await fake.reset();
  await ouverte;
});

test('streamed replies: true, lying or no Content-Length; bytes sent recorded', async () => {
  await fake.route({ path: '/flux', mode: 'stream', size: 200000, chunkBytes: 50000 });
  let r = await request(fake.url + '/flux');
  assert.equal(r.headers['content-length'], '200000');
  assert.equal(r.body.length, 200000);
  await fake.route({ path: '/sans', mode: 'stream', size: 1000, contentLength: null });
  r = await request(fake.url + '/sans');
  assert.equal(r.headers['content-length'], undefined);
  assert.equal(r.body.toString(), 'x'.repeat(1000));
  await fake.route({ path: '/ment', mode: 'stream', size: 10, contentLength: 99999999 });
  await assert.rejects(request(fake.url + '/ment', { timeoutMs: 500 }), /client timeout|aborted|ECONNRESET/);
  const recs = await fake.requests({ path: '/flux' });
  assert.equal(recs[0].bytesSent, 200000);
  assert.equal(recs[0].streamEnded, true);
});

test('recorded requests: method, path, query, headers, body; control excluded', async () => {
  await request(fake.url + '/api/v1/search?q=a%20b&limit=12&sources=local', { headers: { 'X-Hello': 'yes' } });
  await request(fake.url + '/api/v1/zones/1/seek', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"position_ms":1000}' });
  const all = await fake.requests();
  assert.equal(all.length, 2);
  assert.equal(all[0].method, 'GET');
  assert.equal(all[0].path, '/api/v1/search');
  assert.deepEqual(all[0].query, { q: 'a b', limit: '12', sources: 'local' });
  assert.equal(all[0].rawQuery, 'q=a%20b&limit=12&sources=local');
  assert.equal(all[0].headers['x-hello'], 'yes');
  assert.ok(all[0].rawHeaders.some(([k, v]) => k === 'X-Hello' && v === 'yes'));
  assert.equal(all[1].body, '{"position_ms":1000}');
  assert.ok(Math.abs(all[1].at_ms - Date.now()) < 5000, 'wall-clock time of the request');
  assert.equal((await fake.requests({ method: 'POST' })).length, 1);
  assert.equal((await fake.requests({ path: '/api/v1/zones/*' })).length, 1);
  await fake.clearRequests();
  assert.deepEqual(await fake.requests(), []);
});

test('wait for requests', async () => {
  const waiting = fake.waitFor({ method: 'GET', path: '/api/v1/zones', count: 2, timeoutMs: 3000 });
  await request(fake.url + '/api/v1/zones');
  await request(fake.url + '/api/v1/zones');
  const r = await waiting;
  assert.equal(r.requests.length, 2);
  await assert.rejects(fake.waitFor({ path: '/never', timeoutMs: 100 }), /nothing came/);
});

test('WebSocket: subscription recorded, pushed messages, zone events', async () => {
  const ws = await wsConnect(fake.wsUrl);
  ws.send('{"subscribe":["playback.*","zone.*"]}');
  const got = await fake.waitFor({ wsMessages: 1 });
  assert.deepEqual(got.received[0].json, { subscribe: ['playback.*', 'zone.*'] });
  const info = await fake.ws();
  assert.equal(info.clients.length, 1);
  assert.deepEqual(info.clients[0].subscriptions, ['playback.*', 'zone.*']);
  assert.equal(await fake.push({ type: 'playback.volume', data: { zone_id: 1, volume: 0.4 } }), 1);
  assert.deepEqual(JSON.parse(await ws.next()), { type: 'playback.volume', data: { zone_id: 1, volume: 0.4 } });
  assert.equal(await fake.push('not json'), 1);
  assert.equal(await ws.next(), 'not json');
  const big = { type: 'playback.track_changed', data: { zone_id: 1, now_playing: { title: 'x'.repeat(300) } } };
  await fake.push(big);
  assert.deepEqual(JSON.parse(await ws.next()), big);
  await request(fake.url + '/api/v1/zones/1/pause', { method: 'POST' });
  assert.deepEqual(JSON.parse(await ws.next()), { type: 'playback.paused', data: { zone_id: 1 } });
  assert.ok((await fake.requests({ path: '/ws' }))[0].upgrade);
  await fake.reset();
  assert.equal((await fake.ws()).clients.length, 1, 'a reset keeps open sockets');
  assert.equal(await fake.push({ type: 'playback.resumed', data: { zone_id: 1 } }), 1);
  assert.equal(JSON.parse(await ws.next()).type, 'playback.resumed');
  await fake.closeWs(1001);
  assert.equal(await ws.closed(), 1001);
});

test('WebSocket reset: the connection is reset with no close frame; the HTTP API stays up', async () => {
  const ws = await wsConnect(fake.wsUrl);
  await fake.waitFor({ wsClients: 1 });
  assert.equal((await fake.resetWs()).reset, 1);
  assert.equal(await ws.closed(), 1006);
  assert.equal(ws.error(), 'ECONNRESET');
  assert.equal((await fake.ws()).clients.length, 0);
  assert.equal((await request(fake.url + '/api/v1/zones')).status, 200);
  const again = await wsConnect(fake.wsUrl);
  assert.equal(await fake.push({ type: 'playback.resumed', data: { zone_id: 1 } }), 1);
  assert.equal(JSON.parse(await again.next()).type, 'playback.resumed');
  again.destroy();
});

test('a socket ended on this side reads as closed without a close frame, even before its close event', async () => {
  const ws = await wsConnect(fake.wsUrl);
  ws.destroy();
  assert.equal(await ws.closed(), 1006);
});

test('WebSocket refused when programmed', async () => {
  await fake.route({ path: '/ws', status: 503 });
  await assert.rejects(wsConnect(fake.wsUrl), /no upgrade: 503/);
});

test('down and up on the same port; a WebSocket is dropped', async () => {
  const ws = await wsConnect(fake.wsUrl);
  await fake.down();
  assert.equal(await ws.closed(), 1006);
  await assert.rejects(request(fake.url + '/api/v1/zones'), /ECONNREFUSED/);
  await fake.up();
  assert.equal((await request(fake.url + '/api/v1/zones')).status, 200);
});

test('POST /api/v1/system/stop stops listening; up() brings it back', async () => {
  const r = await request(fake.url + '/api/v1/system/stop', { method: 'POST' });
  assert.equal(r.status, 200);
  let refused = false;
  for (let i = 0; i < 50 && !refused; i++) {
    try { await request(fake.url + '/'); await new Promise((res) => setTimeout(res, 20)); } catch (e) { refused = /ECONNREFUSED/.test(e.message); }
  }
  assert.ok(refused);
  await fake.up();
  assert.equal((await request(fake.url + '/')).status, 200);
});

test('https with a self-signed certificate', async (t) => {
  let dir;
  try {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-zolt-tls-'));
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
      '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
  } catch {
    t.skip('openssl not available');
    return;
  }
  const cert = fs.readFileSync(path.join(dir, 'cert.pem'));
  const tls = await start({ tls: { cert, key: fs.readFileSync(path.join(dir, 'key.pem')) } });
  try {
    assert.match(tls.url, /^https:\/\/127\.0\.0\.1:\d+$/);
    const r = await request(tls.url + '/api/v1/system/version', { ca: cert });
    assert.equal(r.status, 200);
    await assert.rejects(request(tls.url + '/api/v1/system/version'), /self.signed|certificate/i);
    assert.equal((await tls.requests()).length, 1);
  } finally {
    await tls.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('fixed port and state overrides from start()', async () => {
  const other = await start({ state: { version: '9.9.9', zones: [] } });
  try {
    assert.equal((await getJson('/api/v1/system/version')).json.version, '2.1.0');
    const r = await request(other.url + '/api/v1/system/version');
    assert.equal(JSON.parse(r.body).version, '9.9.9');
    await other.reset();
    assert.deepEqual(JSON.parse((await request(other.url + '/api/v1/widget/data')).body), { zones: [] });
    const port = other.port;
    await other.stop();
    const again = await start({ port });
    assert.equal(again.port, port);
    await again.stop();
  } finally {
    await other.stop();
  }
});
