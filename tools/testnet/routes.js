'use strict';
// The request routes that every HTTP and HTTPS server of the loopback test
// network serves, and the counters that the control port reports. The same
// handler runs for HTTP/1.1 and for HTTP/2 (through Node's compatibility API).
// Routes that wait use timers and stop when the client goes away, so a
// hanging request never keeps the event loop busy.

const fs = require('fs');
const http2 = require('http2');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

// Scripted answers may take their body from a file under tests/ of the
// repository this server belongs to (recorded answer shapes kept as files).
const FIXTURE_ROOT = path.resolve(__dirname, '..', '..', 'tests');

// A repeating byte pattern (byte i is i % 251) whose length is a multiple of
// 251, so consecutive slices continue the pattern and a client can verify
// what it received.
const PATTERN = Buffer.alloc(251 * 256);
for (let i = 0; i < PATTERN.length; i++) PATTERN[i] = i % 251;
const ZEROS = Buffer.alloc(64 * 1024);

const MAX_BYTES = 4 * 1024 * 1024 * 1024;

// Bodies served by /json/NAME. Tests needing other answers script them
// through the control port (POST /script).
const JSON_FIXTURES = {
  'geo-ok': { ip: '192.0.2.10', asn: 8551, organization_name: 'Test Carrier Ltd', country_code: 'IL' },
  'geo-v6': { ip: '2001:db8::10', asn: '8551', organization_name: 'Test Carrier Ltd', country_code: 'IL' },
  'geo-noip': { ip: '', asn: 0, organization_name: '', country_code: '' },
  'whois-ok': {
    data: {
      records: [
        [{ key: 'inetnum', value: '192.0.2.0 - 192.0.2.255' }, { key: 'netname', value: 'TEST-FIBER-POOL' },
          { key: 'descr', value: 'Test Carrier fiber customers' }],
        [{ key: 'route', value: '192.0.2.0/24' }, { key: 'origin', value: 'AS8551' }],
      ],
    },
  },
  'whois-empty': { data: { records: [] } },
};

const TRACE_DEFAULT = (req, ip) => [
  'fl=1f1', `h=${hostOf(req)}`, `ip=${ip}`, `ts=${(Date.now() / 1000).toFixed(3)}`,
  `visit_scheme=${req.socket && req.socket.encrypted ? 'https' : 'http'}`,
  `uag=${req.headers['user-agent'] || ''}`, 'colo=TLV', 'sliver=none',
  `http=http/${req.httpVersion === '2.0' ? '2' : req.httpVersion}`, 'loc=IL',
  'tls=TLSv1.3', 'sni=plaintext', 'warp=off', 'gateway=off', 'rbi=off', 'kex=X25519', '',
].join('\n');

const BLOCK_PAGE = '<!doctype html><html><head><title>Access denied</title></head>' +
  '<body><h1>This site is blocked</h1><p class="blockpage">The filter on this line blocked the page.</p>' +
  '</body></html>\n';

function hostOf(req) {
  return req.headers[':authority'] || req.headers.host || '';
}

class Stats {
  constructor() {
    // Bulk transfers in progress each way, kept across reset() so that one
    // still ending from an earlier test is counted out as it was counted in.
    this.busy = { up: 0, down: 0 };
    this.reset();
  }

  reset() {
    this.requests = {};
    this.byServer = {};
    this.connections = {};
    this.alpn = {};
    this.uploads = [];
    this.drips = [];
    this.lastByPath = {};
    this.lastByTag = {};
    this.proxy = [];
    this.scripts = new Map();
    this.scriptServed = {};
  }

  countConnection(server) {
    this.connections[server] = (this.connections[server] || 0) + 1;
  }

  countAlpn(server, proto) {
    const a = (this.alpn[server] = this.alpn[server] || {});
    const key = proto || 'none';
    a[key] = (a[key] || 0) + 1;
  }

  snapshot() {
    return {
      requests: this.requests,
      by_server: this.byServer,
      connections: this.connections,
      alpn: this.alpn,
      uploads: this.uploads,
      drips: this.drips,
      last: this.lastByTag,
      last_by_path: this.lastByPath,
      proxy: this.proxy,
      scripts_served: this.scriptServed,
    };
  }
}

function rawHeaderPairs(req) {
  const pairs = [];
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) {
    if (req.rawHeaders[i].startsWith(':')) continue;
    pairs.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  }
  return pairs;
}

function clampInt(text, def, max = MAX_BYTES) {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n) || n < 0) return def;
  return Math.min(n, max);
}

// Writes `total` bytes taken from `source` (cycled), honouring back-pressure.
// total = Infinity streams until the client leaves.
function pump(res, source, total, done) {
  let left = total;
  let offset = 0;
  const step = () => {
    while (left > 0 && !res.destroyed && !res.writableEnded) {
      const n = Math.min(left, source.length - offset);
      const chunk = source.subarray(offset, offset + n);
      offset = (offset + n) % source.length;
      left -= n;
      if (!res.write(chunk)) {
        res.once('drain', step);
        return;
      }
    }
    if (left <= 0 && !res.writableEnded && !res.destroyed) {
      if (done) done(); else res.end();
    }
  };
  step();
}

// Sends the first `sent` bytes of a longer promised body, then breaks the
// transport: mode "reset" aborts (RST), mode "close" ends it cleanly (EOF).
function breakAfter(req, res, mode, promised, sent) {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': promised });
  res.write(PATTERN.subarray(0, Math.min(sent, PATTERN.length)), () => {
    setTimeout(() => {
      if (req.httpVersion === '2.0') {
        const stream = res.stream;
        if (mode === 'reset') {
          if (!stream.destroyed) stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
        } else if (stream.session && !stream.session.destroyed) {
          // Node forbids touching an HTTP/2 session's socket; destroying the
          // session without an error code closes the connection without RST.
          stream.session.destroy();
        }
      } else {
        const sock = req.socket;
        if (mode === 'reset' && typeof sock.resetAndDestroy === 'function' && !sock.encrypted) {
          sock.resetAndDestroy();
        } else if (mode === 'reset') {
          // A TLS socket cannot send RST through Node's API; reach the raw TCP socket below it.
          const raw = sock._parent || sock;
          if (typeof raw.resetAndDestroy === 'function') raw.resetAndDestroy(); else sock.destroy();
        } else {
          sock.end();
        }
      }
    }, 20);
  });
}

function readBody(req, onDone) {
  let bytes = 0;
  const started = Date.now();
  req.on('data', (c) => { bytes += c.length; });
  req.on('end', () => onDone(bytes, Date.now() - started));
  req.on('error', () => {});
}

// 100 MiB of zeros, gzipped: about 100 KB on the wire. Compressing it costs
// two seconds of CPU, which inside a timed request pushed the tests around it
// past their bounds on a busy machine; so it is made once per machine, kept in
// the temporary folder, and loaded before the network reports ready.
const BOMB_SIZE = 100 * 1024 * 1024;
const BOMB_FILE = path.join(os.tmpdir(), 'quorvel-testnet-gzipbomb-100MiB.gz');
let gzipBombData = null;
function looksLikeBomb(b) {
  return b.length > 18 && b[0] === 0x1f && b[1] === 0x8b && b.readUInt32LE(b.length - 4) === BOMB_SIZE % 2 ** 32;
}
function prepareGzipBomb() {
  if (gzipBombData) return;
  try {
    const b = fs.readFileSync(BOMB_FILE);
    if (looksLikeBomb(b)) { gzipBombData = b; return; }
  } catch (e) { /* not made yet */ }
  gzipBombData = zlib.gzipSync(Buffer.alloc(BOMB_SIZE), { level: 9 });
  const tmp = `${BOMB_FILE}.${process.pid}.tmp`;
  try {
    fs.writeFileSync(tmp, gzipBombData);
    fs.renameSync(tmp, BOMB_FILE);
  } catch (e) {
    try { fs.unlinkSync(tmp); } catch (e2) { /* gone already */ }
  }
}

const gzipCache = new Map();
function gzipOf(n) {
  if (!gzipCache.has(n)) {
    const raw = Buffer.alloc(n);
    for (let off = 0; off < n; off += PATTERN.length) PATTERN.copy(raw, off, 0, Math.min(PATTERN.length, n - off));
    gzipCache.set(n, { raw, gz: zlib.gzipSync(raw) });
  }
  return gzipCache.get(n);
}

function makeHandler(stats, serverName, extra) {
  return function handle(req, res) {
    req.on('error', () => {});
    res.on('error', () => {});
    const url = new URL(req.url, 'http://x');
    const p = url.pathname;
    const q = url.searchParams;
    const tag = q.get('tag') || req.headers['x-qv-tag'] || '';
    const isH2 = req.httpVersion === '2.0';

    stats.requests[p] = (stats.requests[p] || 0) + 1;
    const bs = (stats.byServer[serverName] = stats.byServer[serverName] || {});
    bs[p] = (bs[p] || 0) + 1;
    const info = {
      server: serverName, method: req.method, url: req.url, http: req.httpVersion,
      authority: hostOf(req), headers: rawHeaderPairs(req), tag,
    };
    stats.lastByPath[p] = info;
    if (tag) stats.lastByTag[tag] = info;

    const timers = [];
    const later = (ms, fn) => timers.push(setTimeout(fn, ms));
    res.on('close', () => timers.forEach(clearTimeout));

    const send = (status, body, type = 'text/plain; charset=utf-8', headers = {}) => {
      const b = Buffer.isBuffer(body) ? body : Buffer.from(String(body));
      res.writeHead(status, { 'content-type': type, 'content-length': b.length, ...headers });
      res.end(b);
    };

    const script = stats.scripts.get(p);
    if (script && (!script.server || script.server === serverName)) {
      const i = Math.min(script.served, script.responses.length - 1);
      script.served += 1;
      stats.scriptServed[p] = script.served;
      const r = script.responses[i];
      const body = r.body_base64 !== undefined ? Buffer.from(r.body_base64, 'base64')
        : Buffer.from(typeof r.body === 'string' ? r.body : JSON.stringify(r.body ?? ''));
      const answer = () => {
        if (r.hang) return;
        const headers = { 'content-type': 'application/json', ...(r.headers || {}) };
        res.writeHead(r.status || 200, { ...headers, 'content-length': body.length });
        if (!(r.trickle_bps > 0)) { res.end(body); return; }
        // The body paced: trickle_bps bytes a second in 20 slices (one byte
        // per slice below 40 bytes a second).
        if (res.flushHeaders) res.flushHeaders();
        const slice = Math.max(1, Math.floor(r.trickle_bps / 20));
        let off = 0;
        const tick = () => {
          if (res.destroyed || res.writableEnded) return;
          const part = body.subarray(off, off + slice);
          off += part.length;
          if (off >= body.length) res.end(part); else { res.write(part); later(50, tick); }
        };
        tick();
      };
      if (r.delay_ms) later(r.delay_ms, answer); else answer();
      return;
    }

    // A bulk transfer keeps its way busy until it ends, whichever way it ends.
    const hold = (way) => {
      stats.busy[way] += 1;
      let held = true;
      const release = () => {
        if (held) { held = false; stats.busy[way] -= 1; }
      };
      res.on('close', release);
      res.on('finish', release);
      if (way === 'up') req.on('end', release);
    };
    const BULK_DOWN = /^\/(endless|drip|__down|bytes\/\d+|chunked\/\d+)$/;
    if (p === '/sink' || p === '/sink413' || p === '/__up') hold('up');
    else if (BULK_DOWN.test(p)) hold('down');

    let m;
    if (p === '/busyping') {
      // A latency endpoint behind a bloated queue: answers after add_ms
      // (default 1000) while a bulk transfer runs the way named by when
      // (up, down or any), at once otherwise.
      const add = clampInt(q.get('add_ms'), 1000, 60000);
      const when = q.get('when') || 'any';
      const busy = when === 'up' ? stats.busy.up : when === 'down' ? stats.busy.down : stats.busy.up + stats.busy.down;
      if (busy > 0) later(add, () => send(200, 'ok\n')); else send(200, 'ok\n');
    } else if (p === '/ok') {
      send(200, '<!doctype html><html><head><title>ok</title></head><body>ok</body></html>\n', 'text/html; charset=utf-8');
    } else if ((m = p.match(/^\/status\/(\d{3})$/))) {
      const code = Number(m[1]);
      if (code === 204 || code === 304 || code < 200) {
        res.writeHead(code); res.end();
      } else {
        send(code, q.get('body') ?? `status ${code}\n`, q.get('ct') || 'text/plain; charset=utf-8');
      }
    } else if ((m = p.match(/^\/bytes\/(\d+)$/))) {
      const n = clampInt(m[1], 0);
      res.writeHead(200, { 'content-type': q.get('ct') || 'application/octet-stream', 'content-length': n });
      pump(res, PATTERN, n);
    } else if ((m = p.match(/^\/chunked\/(\d+)$/))) {
      const n = clampInt(m[1], 0);
      res.writeHead(200, { 'content-type': q.get('ct') || 'application/octet-stream' });
      pump(res, PATTERN, n);
    } else if (p === '/endless') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      pump(res, ZEROS, Infinity);
    } else if ((m = p.match(/^\/slowheaders\/(\d+)$/))) {
      later(Number(m[1]), () => send(200, 'slow headers\n'));
    } else if ((m = p.match(/^\/slowbody\/(\d+)$/))) {
      const body = Buffer.from('slow body\n');
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': body.length });
      if (res.flushHeaders) res.flushHeaders();
      later(Number(m[1]), () => res.end(body));
    } else if (p === '/drip') {
      // Sends bps bytes per second in 20 slices a second; bytes = total length
      // of the paced part. burst=B adds B bytes in one write at=MS ms after the
      // headers, or at_epoch=MS (wall clock, ms since 1970) when the client
      // wants it at a moment of its own clock whatever its connection took;
      // on its own timer, so the paced slices' drift does not move it.
      const bps = Math.max(1, clampInt(q.get('bps'), 10000));
      const paced = clampInt(q.get('bytes'), bps * 10);
      const burst = clampInt(q.get('burst'), 0, 64 * 1024 * 1024);
      const total = paced + burst;
      const slice = Math.max(1, Math.floor(bps / 20));
      // ?status=302&location=URL makes it a redirect whose own body trickles;
      // ?cl=0 leaves the length undeclared (chunked on HTTP/1.1).
      const status = clampInt(q.get('status'), 200, 599);
      const head = { 'content-type': 'application/octet-stream' };
      if (q.get('cl') !== '0') head['content-length'] = total;
      if (q.get('location')) head.location = q.get('location');
      res.writeHead(status, head);
      if (res.flushHeaders) res.flushHeaders();
      let sent = 0, pacedSent = 0;
      // What was written so far: how long the client stayed, told in bytes.
      const rec = { server: serverName, tag, total, sent: 0 };
      stats.drips.push(rec);
      const put = (n) => {
        sent += n;
        rec.sent = sent;
        const chunk = n <= ZEROS.length ? ZEROS.subarray(0, n) : Buffer.alloc(n);
        if (sent >= total) res.end(chunk); else res.write(chunk);
      };
      const tick = () => {
        if (res.destroyed || res.writableEnded) return;
        const n = Math.min(slice, paced - pacedSent);
        pacedSent += n;
        if (n > 0) put(n);
        if (pacedSent < paced) later(50, tick);
      };
      if (burst > 0) {
        const epoch = Number(q.get('at_epoch'));
        const wait = Number.isFinite(epoch) && epoch > 0 ? Math.max(0, epoch - Date.now()) : clampInt(q.get('at'), 0);
        later(wait, () => {
          if (!res.destroyed && !res.writableEnded) put(burst);
        });
      }
      if (total === 0) res.end(); else if (paced > 0) tick();
    } else if (p === '/bigheaders') {
      // ?kb=N (default 1024) response headers of 1 KB each before a small
      // body. HTTP/1.1 only: HTTP/2 refuses to send a header block that large.
      const kb = clampInt(q.get('kb'), 1024, 16 * 1024);
      const pad = 'h'.repeat(1000);
      const head = { 'content-type': 'text/html', 'content-length': 3 };
      for (let i = 0; i < kb; i++) head[`x-pad-${i}`] = pad;
      res.writeHead(200, head);
      res.end('ok\n');
    } else if (p === '/deepjson') {
      // ?depth=N (default 1,000,000) nested arrays: [[[...]]].
      const depth = clampInt(q.get('depth'), 1000000, 10000000);
      send(200, Buffer.concat([Buffer.alloc(depth, '['), Buffer.alloc(depth, ']')]), 'application/json');
    } else if (p === '/hang') {
      // Never answers; the request stays open until the client leaves.
    } else if (p === '/reset') {
      breakAfter(req, res, 'reset', 100000, 1000);
    } else if (p === '/close') {
      breakAfter(req, res, 'close', 100000, 1000);
    } else if ((m = p.match(/^\/redirect\/(\d+)$/))) {
      const n = Number(m[1]);
      const code = clampInt(q.get('code'), 302, 399);
      let location;
      if (n <= 1) location = q.get('to') || '/ok';
      else location = `/redirect/${n - 1}${url.search}`;
      if (n === 0) { send(200, 'end of chain\n', 'text/html'); return; }
      res.writeHead(code, { location, 'content-type': 'text/html', 'content-length': 0 });
      res.end();
    } else if (p === '/loop') {
      res.writeHead(302, { location: `/loop${url.search}`, 'content-length': 0 });
      res.end();
    } else if ((m = p.match(/^\/gzip\/(\d+)$/))) {
      const n = clampInt(m[1], 0, 64 * 1024 * 1024);
      const { raw, gz } = gzipOf(n);
      const wantsGzip = /\bgzip\b/i.test(req.headers['accept-encoding'] || '');
      const type = q.get('ct') || 'text/plain';
      if (wantsGzip) send(200, gz, type, { 'content-encoding': 'gzip', vary: 'accept-encoding' });
      else send(200, raw, type, { vary: 'accept-encoding' });
    } else if (p === '/gzipbomb') {
      prepareGzipBomb();
      send(200, gzipBombData, 'text/html', { 'content-encoding': 'gzip' });
    } else if (p === '/headers') {
      send(200, JSON.stringify({
        http: req.httpVersion, method: req.method, path: req.url, authority: hostOf(req),
        headers: rawHeaderPairs(req),
      }), 'application/json');
    } else if (p === '/sink' || p === '/sink413' || p === '/__up') {
      const contentLength = req.headers['content-length'];
      const chunked = /chunked/i.test(req.headers['transfer-encoding'] || '');
      readBody(req, (bytes, ms) => {
        stats.uploads.push({
          server: serverName, path: p, http: req.httpVersion, bytes, ms, tag,
          content_length: contentLength === undefined ? null : Number(contentLength), chunked,
        });
        if (p === '/sink413') send(413, `too large after ${bytes}\n`);
        else send(200, `${bytes}\n`);
      });
    } else if (p === '/__down') {
      const n = clampInt(q.get('bytes'), 0);
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': n });
      pump(res, ZEROS, n);
    } else if (p === '/generate_204') {
      res.writeHead(204); res.end();
    } else if (p === '/block') {
      send(200, BLOCK_PAGE, 'text/html; charset=utf-8');
    } else if (p === '/html') {
      // Padded with a comment to ?size=N bytes (default 2048) so body limits can be tested.
      const size = clampInt(q.get('size'), 2048, 64 * 1024 * 1024);
      const head = '<!doctype html><html><head><title>page</title></head><body><p>hello</p><!--';
      const tail = '--></body></html>\n';
      const pad = Math.max(0, size - head.length - tail.length);
      send(200, Buffer.concat([Buffer.from(head), Buffer.alloc(pad, 'x'), Buffer.from(tail)]).subarray(0, Math.max(size, 0)),
        q.get('ct') || 'text/html; charset=utf-8');
    } else if ((m = p.match(/^\/json\/([\w-]+)$/))) {
      if (JSON_FIXTURES[m[1]]) send(200, JSON.stringify(JSON_FIXTURES[m[1]]), 'application/json');
      else send(404, '{"error":"no such fixture"}', 'application/json');
    } else if (p === '/cdn-cgi/trace') {
      const ip = (req.socket && req.socket.remoteAddress || '').replace(/^::ffff:/, '');
      send(200, TRACE_DEFAULT(req, ip), 'text/plain');
    } else if (p === '/conn') {
      // What the server knows about the connection that carried this request.
      const sock = isH2 ? req.stream.session.socket : req.socket;
      send(200, JSON.stringify({
        server: serverName, conn_id: extra.connId(sock), requests_on_conn: extra.countOnConn(sock),
        http: req.httpVersion, tls: sock.getProtocol ? sock.getProtocol() : null,
        alpn: sock.alpnProtocol || null, remote_port: sock.remotePort,
      }), 'application/json');
    } else {
      send(404, `no route ${p}\n`);
    }
  };
}

// The bytes of a fixture file named relative to tests/; nothing outside it.
function fixtureBytes(name) {
  const file = path.resolve(FIXTURE_ROOT, String(name));
  if (!file.startsWith(FIXTURE_ROOT + path.sep)) throw new Error(`body_file outside tests/: ${name}`);
  return fs.readFileSync(file);
}

// Scripts an answer for a path on every server (or on one: "server").
// Either one answer ({status, headers, body | body_base64 | body_file,
// delay_ms, hang}) or {responses: [answer, ...]} served in order, the last
// one repeating. A body_file is read once, here, so a missing file fails the
// script call rather than the request.
function addScript(stats, plan) {
  if (!plan || typeof plan.path !== 'string' || !plan.path.startsWith('/')) throw new Error('path missing');
  const given = Array.isArray(plan.responses) && plan.responses.length ? plan.responses : [plan];
  const responses = given.map((r) => (r.body_file === undefined ? r
    : { ...r, body_base64: fixtureBytes(r.body_file).toString('base64') }));
  stats.scripts.set(plan.path, { server: plan.server || null, responses, served: 0 });
}

module.exports = { Stats, makeHandler, addScript, PATTERN, prepareGzipBomb };
