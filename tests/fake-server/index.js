// Starts the fake Zolt server in a child process and drives it from Node tests.
//
//   const { start } = require('../fake-server');
//   const fake = await start();                      // {port, url, wsUrl, ...}
//   await fake.route({ method: 'GET', path: '/api/v1/zones', status: 500, body: 'boom' });
//   ... the code under test talks to fake.url ...
//   const reqs = await fake.requests({ path: '/api/v1/zones' });
//   await fake.stop();
//
// The child exits by itself when this process ends (its standard input closes).
'use strict';

const { spawn } = require('node:child_process');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');

const SERVER_JS = path.join(__dirname, 'server.js');

class LineReader {
  constructor(stream) {
    this.stream = stream;
    this.buf = '';
    this.lines = [];
    this.waiters = [];
    this.ended = false;
    stream.setEncoding('utf8');
    stream.on('data', (d) => {
      this.buf += d;
      let i;
      while ((i = this.buf.indexOf('\n')) >= 0) {
        const l = this.buf.slice(0, i);
        this.buf = this.buf.slice(i + 1);
        let ev;
        try { ev = JSON.parse(l); } catch { continue; }
        this.lines.push(ev);
        this.pump();
      }
    });
    stream.on('end', () => { this.ended = true; this.pump(); });
    this.refresh();
  }

  refresh() {
    // Keep the event loop alive only while somebody waits for a line.
    if (this.waiters.length) this.stream.ref && this.stream.ref();
    else this.stream.unref && this.stream.unref();
  }

  pump() {
    while (this.waiters.length) {
      const w = this.waiters[0];
      const idx = this.lines.findIndex(w.match);
      if (idx >= 0) {
        const [ev] = this.lines.splice(0, idx + 1).slice(-1);
        this.waiters.shift();
        clearTimeout(w.timer);
        w.resolve(ev);
      } else if (this.ended) {
        this.waiters.shift();
        clearTimeout(w.timer);
        w.reject(new Error('fake server ended'));
      } else break;
    }
    this.refresh();
  }

  next(match, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const w = { match, resolve, reject };
      w.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        this.refresh();
        reject(new Error('timeout waiting for the fake server'));
      }, timeoutMs);
      this.waiters.push(w);
      this.pump();
    });
  }
}

/**
 * Starts a fake server.
 * @param {object} [opts]
 * @param {number} [opts.port] port to listen on (0 or absent: chosen by the system)
 * @param {string} [opts.host] loopback host, default 127.0.0.1
 * @param {{cert: string|Buffer, key: string|Buffer}} [opts.tls] serve https with this PEM certificate and key
 * @param {object} [opts.state] overrides of the default data model (see server.js defaultState)
 * @param {boolean} [opts.verbose] log each request on stderr
 */
async function start(opts = {}) {
  const args = [SERVER_JS, '--control-stdin', '--port', String(opts.port || 0), '--host', opts.host || '127.0.0.1'];
  let tmp = null;
  const tmpFile = (name, content) => {
    tmp = tmp || fs.mkdtempSync(path.join(os.tmpdir(), 'fake-zolt-'));
    const f = path.join(tmp, name);
    fs.writeFileSync(f, content);
    return f;
  };
  let ca;
  if (opts.tls) {
    const pem = (v) => (Buffer.isBuffer(v) || String(v).includes('-----BEGIN') ? v : fs.readFileSync(v));
    ca = pem(opts.tls.cert);
    args.push('--tls-cert', tmpFile('cert.pem', ca), '--tls-key', tmpFile('key.pem', pem(opts.tls.key)));
  }
  if (opts.state) args.push('--state', tmpFile('state.json', JSON.stringify(opts.state)));
  if (opts.verbose) args.push('--verbose');

  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  child.unref();
  child.stdin.unref && child.stdin.unref();
  const reader = new LineReader(child.stdout);
  let first;
  try {
    first = await reader.next((e) => e.event === 'listening' || e.event === 'error');
  } catch (e) {
    child.kill();
    throw e;
  }
  if (first.event !== 'listening') { child.kill(); throw new Error(`fake server: ${first.error}`); }
  const port = first.port;
  const url = first.url;
  const lib = opts.tls ? https : http;

  function call(method, p, body) {
    return new Promise((resolve, reject) => {
      const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
      const req = lib.request({
        host: opts.host || '127.0.0.1', port, method, path: p, ca, rejectUnauthorized: false, agent: false,
        headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {},
      }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let json;
          try { json = JSON.parse(text); } catch { json = text; }
          if (res.statusCode >= 400 && res.statusCode !== 408) reject(new Error(`fake control ${method} ${p}: ${res.statusCode} ${text}`));
          else resolve({ status: res.statusCode, json });
        });
      });
      req.on('error', reject);
      req.end(data || undefined);
    });
  }
  const ok = async (...a) => (await call(...a)).json;

  const fake = {
    port,
    url,
    wsUrl: url.replace(/^http/, 'ws') + '/ws',
    process: child,
    /** Programs one reply, or several (array). See README.md for the fields. */
    route: (want) => ok('POST', '/__fake/routes', want),
    clearRoutes: () => ok('DELETE', '/__fake/routes'),
    /** Recorded requests (control requests excluded), optionally filtered by {method, path}. */
    requests: (filter = {}) => {
      const q = new URLSearchParams();
      if (filter.method) q.set('method', filter.method);
      if (filter.path) q.set('path', filter.path);
      return ok('GET', `/__fake/requests?${q}`);
    },
    clearRequests: () => ok('DELETE', '/__fake/requests'),
    /** Waits for requests ({method, path, count, timeoutMs}) or {wsClients: n} or {wsMessages: n}. */
    waitFor: async (want) => {
      const r = await call('POST', '/__fake/wait', want);
      if (r.status !== 200) throw new Error(`fake server: nothing came for ${JSON.stringify(want)}`);
      return r.json;
    },
    reset: () => ok('POST', '/__fake/reset'),
    state: () => ok('GET', '/__fake/state'),
    setState: (partial) => ok('PUT', '/__fake/state', partial),
    /** Sends a WebSocket text message (an object is sent as JSON) to every connected client. */
    push: async (message) => (await ok('POST', '/__fake/ws/send', typeof message === 'string' ? { text: message } : message)).sent,
    ws: () => ok('GET', '/__fake/ws'),
    closeWs: (code = 1001, reason = '') => ok('POST', '/__fake/ws/close', { code, reason }),
    resetWs: () => ok('POST', '/__fake/ws/reset'),
    /** Stops listening and drops every connection; up() listens again on the same port. */
    down: async () => {
      const p = reader.next((e) => e.event === 'down');
      child.stdin.write('down\n');
      await p;
    },
    up: async () => {
      const p = reader.next((e) => e.event === 'listening' || e.event === 'error');
      child.stdin.write('up\n');
      const e = await p;
      if (e.event !== 'listening') throw new Error(`fake server: ${e.error}`);
    },
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.ref();
      child.once('exit', () => {
        if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
        resolve();
      });
      child.kill('SIGTERM');
    }),
  };
  return fake;
}

module.exports = { start, SERVER_JS };
