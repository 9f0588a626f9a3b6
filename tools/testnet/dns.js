'use strict';
// Tiny authoritative DNS servers for the loopback test network: one question
// per message, A / AAAA / PTR answers from a table, over UDP and over TCP on
// the same port number. Every server logs what it received, so tests can see
// which server a resolver picked and in what order.

const dgram = require('dgram');
const net = require('net');

const TYPE = { A: 1, PTR: 12, TXT: 16, AAAA: 28 };
const TYPE_NAME = { 1: 'A', 12: 'PTR', 16: 'TXT', 28: 'AAAA' };
const RCODE = { NOERROR: 0, SERVFAIL: 2, NXDOMAIN: 3, REFUSED: 5 };

// The built-in table. Keys are lower-case names without the final dot;
// "*.zone" entries cover every name below the zone that has no entry of its own.
// Fields: a, aaaa (address lists), ptr (a name or a list of names), txt (a list of
// strings, one TXT record each, answered in the question's class, so a CH question
// gets a CH answer), rcode, drop (never answer), delay_ms, truncate_udp (UDP answer
// carries only the TC flag).
function defaultTable() {
  return {
    'localhost': { a: ['127.0.0.1'], aaaa: ['::1'] },
    'qv.test': { a: ['127.0.0.1'], aaaa: ['::1'] },
    '*.qv.test': { a: ['127.0.0.1'], aaaa: ['::1'] },
    'v4.qv.test': { a: ['127.0.0.1'], aaaa: [] },
    'v6.qv.test': { a: [], aaaa: ['::1'] },
    'nx.qv.test': { rcode: 'NXDOMAIN' },
    'servfail.qv.test': { rcode: 'SERVFAIL' },
    'drop.qv.test': { drop: true },
    'slow.qv.test': { a: ['127.0.0.1'], aaaa: ['::1'], delay_ms: 300 },
    'tc.qv.test': { a: ['127.0.0.1'], aaaa: ['::1'], truncate_udp: true },
    '1.0.0.127.in-addr.arpa': { ptr: 'host.qv.test' },
    [`1.${'0.'.repeat(31)}ip6.arpa`]: { ptr: 'host6.qv.test' },
  };
}

class DnsState {
  constructor() { this.reset(); }

  reset() {
    this.table = defaultTable();
    // Per-server overrides, set through the control port: { dns1: {name: entry} }.
    this.overrides = {};
    this.servers = {};
    this.order = [];
  }

  serverLog(server) {
    if (!this.servers[server]) {
      this.servers[server] = { total: 0, udp: 0, tcp: 0, tcp_connections: 0, names: {}, queries: [] };
    }
    return this.servers[server];
  }

  record(server, name, type, proto) {
    const log = this.serverLog(server);
    log.total += 1;
    log[proto] += 1;
    log.names[name] = (log.names[name] || 0) + 1;
    log.queries.push({ name, type: TYPE_NAME[type] || String(type), proto });
    this.order.push(server);
  }

  lookup(server, name) {
    const own = this.overrides[server] || {};
    if (own[name]) return own[name];
    if (this.table[name]) return this.table[name];
    for (let i = name.indexOf('.'); i >= 0; i = name.indexOf('.', i + 1)) {
      const wild = `*${name.slice(i)}`;
      if (own[wild]) return own[wild];
      if (this.table[wild]) return this.table[wild];
    }
    return null;
  }

  // entry.server limits an override to "dns1" or "dns2"; without it both get it.
  set(entry, serverNames) {
    const name = String(entry.name || '').toLowerCase().replace(/\.$/, '');
    if (!name) throw new Error('name missing');
    const value = { ...entry };
    delete value.name;
    delete value.server;
    for (const s of entry.server ? [entry.server] : serverNames) {
      this.overrides[s] = this.overrides[s] || {};
      this.overrides[s][name] = value;
    }
  }

  snapshot() {
    return { servers: this.servers, order: this.order };
  }
}

// Returns { id, flags, name (as sent), lname (lower-case), type, questionEnd } or null.
function parseQuery(buf) {
  if (buf.length < 12) return null;
  const qd = buf.readUInt16BE(4);
  if (qd !== 1) return null;
  const labels = [];
  let off = 12;
  for (;;) {
    if (off >= buf.length) return null;
    const len = buf[off];
    if (len === 0) { off += 1; break; }
    if (len > 63 || off + 1 + len > buf.length) return null; // queries carry no compression
    labels.push(buf.toString('latin1', off + 1, off + 1 + len));
    off += 1 + len;
  }
  if (off + 4 > buf.length) return null;
  const name = labels.join('.');
  return {
    id: buf.readUInt16BE(0),
    flags: buf.readUInt16BE(2),
    name,
    lname: name.toLowerCase(),
    type: buf.readUInt16BE(off),
    qclass: buf.readUInt16BE(off + 2),
    questionEnd: off + 4,
  };
}

function encodeName(name) {
  const parts = name.replace(/\.$/, '').split('.').filter((p) => p.length);
  const out = [];
  for (const p of parts) {
    const b = Buffer.from(p, 'latin1');
    out.push(Buffer.from([b.length]), b);
  }
  out.push(Buffer.from([0]));
  return Buffer.concat(out);
}

function ipv6Bytes(text) {
  const [head, tail] = text.includes('::') ? text.split('::') : [text, null];
  const h = head ? head.split(':') : [];
  const t = tail ? tail.split(':') : [];
  const groups = tail === null ? h : [...h, ...Array(8 - h.length - t.length).fill('0'), ...t];
  const b = Buffer.alloc(16);
  groups.forEach((g, i) => b.writeUInt16BE(parseInt(g, 16) || 0, i * 2));
  return b;
}

function answerRecord(type, rdata, ttl, qclass = 1) {
  const head = Buffer.alloc(12);
  head.writeUInt16BE(0xc00c, 0); // pointer to the question's name
  head.writeUInt16BE(type, 2);
  head.writeUInt16BE(qclass, 4);
  head.writeUInt32BE(ttl, 6);
  head.writeUInt16BE(rdata.length, 10);
  return Buffer.concat([head, rdata]);
}

// Builds the reply to query q from table entry e (null = unknown name).
function buildReply(buf, q, e, { truncated = false } = {}) {
  let rcode = RCODE.NOERROR;
  const answers = [];
  if (!e) {
    rcode = RCODE.NXDOMAIN;
  } else if (e.rcode !== undefined) {
    rcode = typeof e.rcode === 'number' ? e.rcode : (RCODE[e.rcode] ?? RCODE.SERVFAIL);
  } else if (!truncated) {
    const ttl = e.ttl ?? 60;
    if (q.type === TYPE.A) {
      for (const a of e.a || []) answers.push(answerRecord(TYPE.A, Buffer.from(a.split('.').map(Number)), ttl));
    } else if (q.type === TYPE.AAAA) {
      for (const a of e.aaaa || []) answers.push(answerRecord(TYPE.AAAA, ipv6Bytes(a), ttl));
    } else if (q.type === TYPE.PTR && e.ptr) {
      // A list gives one PTR record per name, in its order.
      for (const name of [].concat(e.ptr)) answers.push(answerRecord(TYPE.PTR, encodeName(name), ttl));
    } else if (q.type === TYPE.TXT && e.txt) {
      for (const t of [].concat(e.txt)) {
        const b = Buffer.from(String(t), 'utf8').subarray(0, 255);
        answers.push(answerRecord(TYPE.TXT, Buffer.concat([Buffer.from([b.length]), b]), ttl, q.qclass));
      }
    }
  }
  const header = Buffer.alloc(12);
  header.writeUInt16BE(q.id, 0);
  // QR, the query's opcode and RD, AA, RA, and TC when asked to truncate.
  const flags = 0x8000 | (q.flags & 0x7900) | 0x0400 | 0x0080 | (truncated ? 0x0200 : 0) | rcode;
  header.writeUInt16BE(flags, 2);
  header.writeUInt16BE(1, 4);
  header.writeUInt16BE(answers.length, 6);
  return Buffer.concat([header, buf.subarray(12, q.questionEnd), ...answers]);
}

// Answers one message; calls send(reply) later, or never for dropped names.
function handleMessage(state, server, proto, buf, send, timers) {
  const q = parseQuery(buf);
  if (!q) return;
  state.record(server, q.lname, q.type, proto);
  const e = state.lookup(server, q.lname);
  if (e && e.drop) return;
  const reply = buildReply(buf, q, e, { truncated: proto === 'udp' && !!(e && e.truncate_udp) });
  const delay = (e && e.delay_ms) || 0;
  if (delay > 0) {
    const t = setTimeout(() => { timers.delete(t); send(reply); }, delay);
    timers.add(t);
  } else {
    send(reply);
  }
}

// Binds UDP and TCP on one port number of host; retries when the TCP side of
// the ephemeral UDP port is taken.
async function startDnsServer(state, server, host = '127.0.0.1') {
  const timers = new Set();
  for (let attempt = 0; attempt < 20; attempt++) {
    const udp = dgram.createSocket(host.includes(':') ? 'udp6' : 'udp4');
    udp.on('error', () => {});
    await new Promise((resolve, reject) => {
      udp.once('error', reject);
      udp.bind(0, host, resolve);
    });
    const port = udp.address().port;
    const tcp = net.createServer((sock) => {
      state.serverLog(server).tcp_connections += 1;
      sock.on('error', () => {});
      let pending = Buffer.alloc(0);
      sock.on('data', (chunk) => {
        pending = Buffer.concat([pending, chunk]);
        while (pending.length >= 2) {
          const len = pending.readUInt16BE(0);
          if (pending.length < 2 + len) break;
          const msg = pending.subarray(2, 2 + len);
          pending = pending.subarray(2 + len);
          handleMessage(state, server, 'tcp', msg, (reply) => {
            if (sock.destroyed) return;
            const lenBuf = Buffer.alloc(2);
            lenBuf.writeUInt16BE(reply.length);
            sock.write(Buffer.concat([lenBuf, reply]));
          }, timers);
        }
      });
    });
    const ok = await new Promise((resolve) => {
      tcp.once('error', () => resolve(false));
      tcp.listen(port, host, () => resolve(true));
    });
    if (!ok) { udp.close(); continue; }
    tcp.on('error', () => {});
    udp.on('message', (msg, rinfo) => {
      handleMessage(state, server, 'udp', msg, (reply) => {
        udp.send(reply, rinfo.port, rinfo.address, () => {});
      }, timers);
    });
    return { port, udp, tcp };
  }
  throw new Error(`no free UDP+TCP port pair for ${server}`);
}

module.exports = { DnsState, startDnsServer, parseQuery, buildReply };
