'use strict';
// Asks the fake server when a page first reached it:
//   node sonde.js BASE_URL TIMEOUT_S
// prints the wall-clock time (ms since the epoch) of the first request that a
// web page sent (it carries an Origin header, or a browser's user agent); the
// program's own requests (no Origin, no user agent) are not counted. Exit 1 when
// none came in time.
const http = require('http');

const [base, delai] = process.argv.slice(2);
const fin = Date.now() + Number(delai || 30) * 1000;

function lire() {
  return new Promise((resolve) => {
    const req = http.get(base + '/__fake/requests', (res) => {
      const morceaux = [];
      res.on('data', (c) => morceaux.push(c));
      res.on('end', () => {
        try {
          resolve(JSON.parse(Buffer.concat(morceaux).toString('utf8')));
        } catch (e) {
          resolve([]);
        }
      });
    });
    req.setTimeout(2000, () => req.destroy());
    req.on('error', () => resolve([]));
  });
}

(async () => {
  while (Date.now() < fin) {
    const requetes = await lire();
    const page = Array.isArray(requetes) && requetes.find((r) => r.headers &&
      (r.headers.origin !== undefined || /Mozilla/.test(r.headers['user-agent'] || '')));
    if (page) {
      console.log(page.at_ms);
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  process.exit(1);
})();
