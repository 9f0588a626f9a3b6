#!/usr/bin/env node
'use strict';
// Loopback test network for the C++ integration tests.
//
//   node tools/testnet/testnet.js --dir <scratch dir> [--cleanup]
//
// Mints test certificates into <dir>, starts every server on an ephemeral
// loopback port, prints ONE line of JSON on stdout once all of them listen,
// and runs until stdin closes (so it dies with its parent), or until SIGTERM
// or SIGINT. Nothing else is ever written to stdout; diagnostics go to stderr.
// Exit status: 0 after stdin closed, 143 after SIGTERM, 130 after SIGINT.
// --cleanup removes the scratch directory on the way out, so a parent killed
// without a chance to tidy up leaves nothing behind.
//
// Every server binds 127.0.0.1 only (h2_v6 binds ::1, on a port the network
// also holds on 127.0.0.1). tests/support/testnet.h
// documents the ready line, the routes, the DNS table and the control API.

const fs = require('fs');
const http = require('http');
const http2 = require('http2');
const https = require('https');
const net = require('net');
const tls = require('tls');
const path = require('path');

const { makeCertificates } = require('./certs');
const { DnsState, startDnsServer } = require('./dns');
const { Stats, makeHandler, addScript, prepareGzipBomb } = require('./routes');

const HOST = '127.0.0.1';

// Misbehaviour that tests switch on through the control port (POST /delays);
// POST /reset puts them back to zero.
const delays = { proxy_connect_ms: 0, tls_slow_ms: 0 };

function parseArgs(argv) {
  const out = { dir: null, cleanup: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--dir' && i + 1 < argv.length) out.dir = argv[++i];
    else if (argv[i].startsWith('--dir=')) out.dir = argv[i].slice(6);
    else if (argv[i] === '--cleanup') out.cleanup = true;
  }
  if (!out.dir) {
    process.stderr.write('usage: testnet.js --dir <scratch dir> [--cleanup]\n');
    process.exit(2);
  }
  return out;
}

function listen(server, host = HOST) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => {
      server.removeListener('error', reject);
      // A server listened again after a close keeps the logger it has.
      if (server.listenerCount('error') === 0) {
        server.on('error', (e) => process.stderr.write(`testnet: server error: ${e.message}\n`));
      }
      resolve(server.address().port);
    });
  });
}

// Listens on ::1 on a port this network also holds on 127.0.0.1. Names
// such as localhost resolve to ::1 as well, and clients try ::1 first: a
// server of any network given the same number on 127.0.0.1 would have its
// clients reach this one instead (a test once read this server's
// certificate where it expected its own). The hold is a connection bound to
// 127.0.0.1 and that port, not a listener, so a client that tries IPv4 first
// is still refused there, as before. The kernel skips a port held so when it
// picks one for a listener.
async function listenV6(server) {
  const peer = net.createServer(() => {});
  const peerPort = await listen(peer);
  let last = null;
  for (let attempt = 0; attempt < 20; attempt++) {
    const port = await listen(server, '::1');
    const hold = await new Promise((resolve) => {
      const sock = net.connect({ host: HOST, port: peerPort, localAddress: HOST, localPort: port });
      sock.once('connect', () => resolve(sock));
      sock.once('error', (e) => { last = e; resolve(null); });
    });
    if (hold) {
      hold.on('error', () => {});
      return port;
    }
    await new Promise((r) => server.close(r));
  }
  throw last;
}

// A port that was bound and released, so connecting to it is refused. It is
// picked below the kernel's range for automatic ports: a released port from
// that range goes to the next server any other test starts, and a request
// meant to be refused was once answered by another test network's server.
// Windows hands out automatic ports from 49152 up, above the fallback.
async function refusedPort() {
  let low = 32768;
  try {
    low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || low;
  } catch (e) {
    // not Linux: keep the fallback
  }
  const span = Math.min(16000, low - 1025);
  for (let i = 0; span > 0 && i < 100; i++) {
    const port = low - 1 - Math.floor(Math.random() * span);
    const s = net.createServer();
    const bound = await new Promise((resolve) => {
      s.once('error', () => resolve(false));
      s.listen(port, HOST, () => resolve(true));
    });
    if (!bound) continue;
    await new Promise((r) => s.close(r));
    return port;
  }
  const s = net.createServer();
  const port = await listen(s);
  await new Promise((r) => s.close(r));
  return port;
}

const sockets = new Set();
const connIds = new WeakMap();
const connRequests = new WeakMap();
let nextConnId = 1;

// Every accepted socket is tracked so shutdown is immediate and no client
// abort can surface as an unhandled error.
function track(stats, server, name) {
  server.on('connection', (sock) => {
    connIds.set(sock, nextConnId++);
    stats.countConnection(name);
    sockets.add(sock);
    sock.on('error', () => {});
    sock.on('close', () => sockets.delete(sock));
  });
  server.on('secureConnection', (tlsSock) => {
    stats.countAlpn(name, tlsSock.alpnProtocol);
    tlsSock.on('error', () => {});
  });
  server.on('tlsClientError', () => {});
  server.on('clientError', (err, sock) => { if (sock && !sock.destroyed) sock.destroy(); });
  server.on('sessionError', () => {});
  server.on('session', (session) => session.on('error', () => {}));
}

function rawSocket(sock) {
  // The TCP socket under a TLS socket carries the connection id.
  return sock && (connIds.has(sock) ? sock : sock._parent || sock);
}

function connExtra() {
  return {
    connId: (sock) => connIds.get(rawSocket(sock)) || null,
    countOnConn: (sock) => {
      const raw = rawSocket(sock);
      const n = (connRequests.get(raw) || 0) + 1;
      connRequests.set(raw, n);
      return n;
    },
  };
}

function httpsServer(stats, name, creds, opts = {}) {
  const handler = makeHandler(stats, name, connExtra());
  let server;
  if (opts.h1only) {
    server = https.createServer({ ...creds, ALPNProtocols: ['http/1.1'], ...opts.tls }, handler);
  } else {
    server = http2.createSecureServer({ ...creds, allowHTTP1: true, ...opts.tls }, handler);
  }
  track(stats, server, name);
  return server;
}

// A forward proxy for loopback destinations only: CONNECT tunnels and
// absolute-form plain HTTP requests. Anything else is refused with 403.
function proxyServer(stats, name = 'proxy') {
  const allowed = (host) => {
    const h = host.replace(/^\[|\]$/g, '').toLowerCase();
    return h === 'localhost' || h === '::1' || /^127\.\d+\.\d+\.\d+$/.test(h) ||
      h === 'qv.test' || h.endsWith('.qv.test');
  };
  const target = (host) => (host.replace(/^\[|\]$/g, '').toLowerCase().endsWith('qv.test') ? HOST : host.replace(/^\[|\]$/g, ''));
  const server = http.createServer((req, res) => {
    req.on('error', () => {});
    res.on('error', () => {});
    let u;
    try { u = new URL(req.url); } catch { u = null; }
    if (!u || u.protocol !== 'http:' || !allowed(u.hostname)) {
      stats.proxy.push({ method: req.method, target: req.url, ok: false });
      res.writeHead(403, { 'content-length': 0 }); res.end();
      return;
    }
    stats.proxy.push({ method: req.method, target: req.url, ok: true });
    const headers = { ...req.headers };
    delete headers['proxy-connection'];
    const up = http.request({
      host: target(u.hostname), port: u.port || 80, method: req.method, path: u.pathname + u.search, headers,
    }, (ur) => { res.writeHead(ur.statusCode, ur.headers); ur.pipe(res); ur.on('error', () => res.destroy()); });
    up.on('error', () => { if (!res.headersSent) { res.writeHead(502, { 'content-length': 0 }); res.end(); } else res.destroy(); });
    res.on('close', () => up.destroy());
    req.pipe(up);
  });
  server.on('connect', (req, client, head) => {
    client.on('error', () => {});
    const m = req.url.match(/^(\[[^\]]+\]|[^:]+):(\d+)$/);
    if (!m || !allowed(m[1])) {
      stats.proxy.push({ method: 'CONNECT', target: req.url, ok: false });
      client.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    stats.proxy.push({ method: 'CONNECT', target: req.url, ok: true });
    const up = net.connect(Number(m[2]), target(m[1]), () => {
      const answer = () => {
        if (client.destroyed) return;
        client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
        if (head && head.length) up.write(head);
        up.pipe(client);
        client.pipe(up);
      };
      if (delays.proxy_connect_ms > 0) setTimeout(answer, delays.proxy_connect_ms); else answer();
    });
    up.on('error', () => {
      if (!client.destroyed) client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
    });
    client.on('close', () => up.destroy());
    up.on('close', () => client.destroy());
  });
  track(stats, server, name);
  return server;
}

const DNS_SERVERS = ['dns1', 'dns2', 'dns3', 'dns6'];

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try { resolve(text ? JSON.parse(text) : {}); } catch (e) { reject(e); }
    });
    req.on('error', reject);
  });
}

function controlServer(stats, dns, ready) {
  const server = http.createServer(async (req, res) => {
    res.on('error', () => {});
    const reply = (status, obj) => {
      const body = Buffer.from(JSON.stringify(obj));
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': body.length });
      res.end(body);
    };
    const p = new URL(req.url, 'http://x').pathname;
    try {
      if (req.method === 'GET' && p === '/stats') return reply(200, stats.snapshot());
      if (req.method === 'GET' && p === '/dns/log') return reply(200, dns.snapshot());
      if (req.method === 'GET' && p === '/ready') return reply(200, ready());
      if (req.method === 'POST' && p === '/reset') {
        stats.reset();
        dns.reset();
        for (const k of Object.keys(delays)) delays[k] = 0;
        return reply(200, { ok: true });
      }
      if (req.method === 'POST' && p === '/script') {
        const body = await readJson(req);
        for (const s of Array.isArray(body) ? body : [body]) addScript(stats, s);
        return reply(200, { ok: true });
      }
      if (req.method === 'POST' && p === '/dns/set') {
        const body = await readJson(req);
        for (const s of Array.isArray(body) ? body : [body]) dns.set(s, DNS_SERVERS);
        return reply(200, { ok: true });
      }
      if (req.method === 'POST' && p === '/delays') {
        const body = await readJson(req);
        for (const k of Object.keys(delays)) if (Number.isFinite(body[k])) delays[k] = body[k];
        return reply(200, { ...delays });
      }
      return reply(404, { error: `no control route ${req.method} ${p}` });
    } catch (e) {
      return reply(400, { error: String(e.message || e) });
    }
  });
  server.on('clientError', (err, sock) => sock.destroy());
  return server;
}

async function main() {
  const { dir, cleanup } = parseArgs(process.argv.slice(2));
  const started = Date.now();
  let stopping = false;
  const stop = (code) => {
    if (stopping) return;
    stopping = true;
    for (const s of sockets) s.destroy();
    if (cleanup) {
      try { fs.rmSync(path.resolve(dir), { recursive: true, force: true }); } catch { /* best effort */ }
    }
    process.exit(code);
  };
  // The parent holds our stdin open; EOF means it is gone.
  process.stdin.on('end', () => stop(0));
  process.stdin.on('close', () => stop(0));
  process.stdin.on('error', () => stop(0));
  process.stdin.resume();
  process.on('SIGTERM', () => stop(143));
  process.on('SIGINT', () => stop(130));
  process.stdout.on('error', () => {});

  // The 1024-bit group of tls_dh1024 is small on purpose; Node's warning
  // about it would only clutter every test's output.
  const emitWarning = process.emitWarning;
  process.emitWarning = (warning, ...rest) => {
    if (!String(warning).startsWith('DH parameter is less than')) emitWarning.call(process, warning, ...rest);
  };
  const certs = await makeCertificates(path.resolve(dir));
  const stats = new Stats();
  const dns = new DnsState();
  const main = certs.tls.main;

  const servers = {
    h2: httpsServer(stats, 'h2', main),
    h1: httpsServer(stats, 'h1', main, { h1only: true }),
    tls11: httpsServer(stats, 'tls11', main, {
      h1only: true,
      // OpenSSL 3 refuses TLS 1.0/1.1 at its default security level.
      tls: { minVersion: 'TLSv1', maxVersion: 'TLSv1.1', ciphers: 'DEFAULT@SECLEVEL=0' },
    }),
    issuer_two_o: httpsServer(stats, 'issuer_two_o', certs.tls.issuer_two_o),
    issuer_cn_only: httpsServer(stats, 'issuer_cn_only', certs.tls.issuer_cn_only),
    issuer_none: httpsServer(stats, 'issuer_none', certs.tls.issuer_none),
    expired: httpsServer(stats, 'expired', certs.tls.expired),
    wrong_name: httpsServer(stats, 'wrong_name', certs.tls.wrong_name),
    other_ca_port: httpsServer(stats, 'other_ca_port', certs.tls.other_ca),
    portal: httpsServer(stats, 'portal', certs.tls.portal),
    // TLS failures other than the certificate's, one each.
    tls_nocipher: httpsServer(stats, 'tls_nocipher', main, {
      h1only: true,
      // Unencrypted suites only, which no client offers.
      tls: { maxVersion: 'TLSv1.2', ciphers: 'ECDHE-ECDSA-NULL-SHA:@SECLEVEL=0' },
    }),
    tls_bigcert: httpsServer(stats, 'tls_bigcert', certs.tls.big, { h1only: true }),
    tls_dh1024: httpsServer(stats, 'tls_dh1024', certs.tls.dh1024, {
      h1only: true,
      tls: { maxVersion: 'TLSv1.2', ciphers: 'DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0' },
    }),
  };

  const plain = http.createServer(makeHandler(stats, 'http', connExtra()));
  track(stats, plain, 'http');
  servers.http = plain;

  // Completes the handshake, then reads and ignores everything.
  const tlsHang = tls.createServer({ ...main, ALPNProtocols: ['http/1.1'] }, (s) => s.resume());
  track(stats, tlsHang, 'tls_hang');
  servers.tls_hang = tlsHang;

  // Answers the ClientHello with a fatal internal_error alert (80) and closes.
  const tlsAlert = net.createServer((s) => {
    s.on('error', () => {});
    s.once('data', () => s.end(Buffer.from([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 80])));
  });
  track(stats, tlsAlert, 'tls_alert');
  servers.tls_alert = tlsAlert;

  // Accepts TCP and never sends a byte.
  const tcpHang = net.createServer((s) => s.resume());
  track(stats, tcpHang, 'tcp_hang');
  servers.tcp_hang = tcpHang;

  servers.proxy = proxyServer(stats);

  // An HTTPS server whose TLS handshake starts only tls_slow_ms after the
  // TCP connection was accepted: the client's hello waits unread.
  const slowTls = httpsServer(stats, 'tls_slow', main, { h1only: true });
  const tlsSlowGate = net.createServer({ pauseOnConnect: true }, (sock) => {
    sock.on('error', () => {});
    const go = () => { if (!sock.destroyed) { slowTls.emit('connection', sock); sock.resume(); } };
    if (delays.tls_slow_ms > 0) setTimeout(go, delays.tls_slow_ms); else go();
  });
  track(stats, tlsSlowGate, 'tls_slow_tcp');
  servers.tls_slow = tlsSlowGate;

  const ports = {};
  for (const [name, server] of Object.entries(servers)) ports[name] = await listen(server);

  // The same HTTP/2 server behaviour on the IPv6 loopback, when it exists.
  ports.h2_v6 = null;
  try {
    ports.h2_v6 = await listenV6(httpsServer(stats, 'h2_v6', main));
  } catch (e) {
    process.stderr.write(`testnet: no ::1 listener: ${e.message}\n`);
  }

  ports.closed = await refusedPort();

  const dns1 = await startDnsServer(dns, 'dns1');
  const dns2 = await startDnsServer(dns, 'dns2');
  ports.dns1 = dns1.port;
  ports.dns2 = dns2.port;
  // Servers on other loopback addresses: a resolver must take each answer
  // from the address it asked.
  ports.dns3 = (await startDnsServer(dns, 'dns3', '127.0.0.2')).port;
  ports.dns6 = null;
  try {
    ports.dns6 = (await startDnsServer(dns, 'dns6', '::1')).port;
  } catch (e) {
    process.stderr.write(`testnet: no ::1 DNS server: ${e.message}\n`);
  }

  // The proxy again on random 127.x addresses, for proxy addresses written
  // without a port: on port 80 of one where it can be bound (else
  // proxy80_host is null), and on port 1080 of another (counted as
  // "proxy1080"), libcurl's own default for such an address, where a request
  // arrives only when the program left the port to libcurl. Two addresses,
  // so that a request sent to the wrong port of the first finds nothing.
  const proxyOn = (port, name) => new Promise((resolve, reject) => {
    const host = `127.${1 + Math.floor(Math.random() * 254)}.${Math.floor(Math.random() * 256)}.${1 + Math.floor(Math.random() * 254)}`;
    const srv = proxyServer(stats, name);
    srv.once('error', reject);
    srv.listen(port, host, () => { srv.removeListener('error', reject); resolve(host); });
  });
  ports.proxy80_host = null;
  ports.proxy1080_host = null;
  for (let attempt = 0; attempt < 5 && !ports.proxy80_host; attempt++) {
    try {
      ports.proxy80_host = await proxyOn(80);
    } catch (e) {
      if (attempt === 4) process.stderr.write(`testnet: no proxy on port 80: ${e.message}\n`);
    }
  }
  for (let attempt = 0; attempt < 5 && !ports.proxy1080_host; attempt++) {
    try {
      const host = await proxyOn(1080, 'proxy1080');
      if (host !== ports.proxy80_host) ports.proxy1080_host = host;
    } catch (e) {
      if (attempt === 4) process.stderr.write(`testnet: no proxy on port 1080: ${e.message}\n`);
    }
  }

  prepareGzipBomb();
  let readyInfo = null;
  const control = controlServer(stats, dns, () => readyInfo);
  ports.control = await listen(control);

  readyInfo = {
    ...certs.files,
    dir: path.resolve(dir),
    host: HOST,
    pid: process.pid,
    ...ports,
    startup_ms: Date.now() - started,
  };
  if (!stopping) process.stdout.write(`${JSON.stringify(readyInfo)}\n`);
}

// A test network that crashes takes every later test down with it, so an
// unexpected error is logged and the servers keep running.
process.on('uncaughtException', (e) => process.stderr.write(`testnet: ${e.stack || e}\n`));
process.on('unhandledRejection', (e) => process.stderr.write(`testnet: ${e && e.stack || e}\n`));

main().catch((e) => {
  process.stderr.write(`testnet: start failed: ${e.stack || e}\n`);
  process.exit(1);
});
