#!/usr/bin/env node
'use strict';
// A whole internet that misbehaves, for a whole run of the program: every
// site, latency, download and upload endpoint, real download and line
// identification service is served by the loopback test network (testnet.js)
// in one of the ways below, never in a well-behaved one.
//
//   node tools/testnet/matrix.js READY_LINE TARGETS_OUT
//     scripts the running network named by READY_LINE (its ready JSON),
//     writes the targets file to TARGETS_OUT and prints one line of JSON:
//     {"env":{VAR:value},"args":[...],"modes":{target:mode},"other_scheme":[...]}
//     env: the identification services' addresses; args: the program's
//     -dns and -cafile options; modes: which way each target misbehaves.
//   node tools/testnet/matrix.js budget DOWNLOADS
//     prints the seconds a run may take at most with that many real
//     downloads: the sum of the stage budgets (the C++ test checks this sum
//     against the program's own constants, so the Windows check, which can
//     only read this one, cannot drift from them).
//
// Every name is v4.qv.test, which the network's DNS answers with 127.0.0.1
// only, and the program is given that DNS server: nothing is ever looked up
// or reached outside the loopback network.

const http = require('http');
const fs = require('fs');

// Seconds, as the program's constants have them: the identification (every
// call of the address task one after another to its deadline), the sites,
// latency, the two download attempts, upload, and each real download.
const BUDGET = {
  identify: 5 + 5 + 4 + 3 + 2 * 6 + 3,
  sites: 25,
  latency: 4.5,
  down: 6 + 4,
  up: 7.5,
  download: 5.5,
};
function budgetSeconds(downloads) {
  return BUDGET.identify + BUDGET.sites + BUDGET.latency + BUDGET.down + BUDGET.up + downloads * BUDGET.download;
}

const HOST = 'v4.qv.test';
// An address of the documentation range: an IPv6 line, so the program also
// asks the IPv4 trace and the registry, and then a reverse name that the DNS
// server never answers.
const LINE_IP = '2001:db8::1';

function reverseName(v6) {
  const [head, tail = ''] = v6.split('::');
  const groups = (s) => (s ? s.split(':') : []);
  const h = groups(head), t = groups(tail);
  const all = [...h, ...Array(8 - h.length - t.length).fill('0'), ...t].map((g) => g.padStart(4, '0')).join('');
  return `${[...all].reverse().join('.')}.ip6.arpa`;
}

// What a broken service answers in place of JSON: a truncated object with
// bytes that are not UTF-8.
const GARBAGE = Buffer.concat([Buffer.from('{"data":{"records":[[{"key":"netname","value":"'),
  Buffer.from([0xff, 0xfe, 0x00, 0xc3]), Buffer.from('}}]]]{{{,,')]);

function plan(n) {
  const url = (server, path) => `${server === 'http' ? 'http' : 'https'}://${HOST}:${n[server]}${path}`;
  const mode = {
    silent_tcp: url('tcp_hang', '/ok'),
    tls_stall: url('tls_hang', '/ok'),
    header_stall: url('h2', '/slowbody/600000'),
    reset_mid_body: url('h2', '/reset'),
    trickle: url('h2', '/drip?bps=20&bytes=100000'),
    gzip_bomb: url('h2', '/gzipbomb'),
    redirect_loop: url('h2', '/loop'),
    // To a port that refuses: a program that followed it would say "refused".
    other_scheme: url('h2', `/redirect/1?to=${encodeURIComponent(`gopher://127.0.0.1:${n.closed}/_GET`)}`),
    wrong_name: url('wrong_name', '/ok'),
    expired: url('expired', '/ok'),
    tls11_only: url('tls11', '/ok'),
    big_headers: url('h1', '/bigheaders?kb=1024'),
    endless_chunked: url('h1', '/endless'),
    html_5xx: url('h2', `/status/503?ct=text/html&body=${encodeURIComponent('<html><body><h1>503 Service Unavailable</h1></body></html>')}`),
    garbage_json: url('h2', '/matrix/garbage'),
    deep_json: url('h2', '/deepjson'),
  };
  const modes = {};
  const pick = (key, m) => { modes[key] = m; return mode[m]; };

  const names = Object.keys(mode);
  const sites = names.map((m, i) => ({
    id: `s-${m}`, name: `אתר ${m}`, url: pick(`site:s-${m}`, m), group: i % 2 ? 'world' : 'il',
  }));
  const downloadModes = ['endless_chunked', 'gzip_bomb', 'header_stall'];
  const downloads = downloadModes.map((m) => ({ id: `d-${m}`, name: m, url: pick(`download:d-${m}`, m), group: 'world' }));
  const targets = {
    sites,
    downloads,
    bandwidth: {
      ping: ['other_scheme', 'tls_stall', 'html_5xx'].map((m, i) => pick(`ping:${i}`, m)),
      down: ['reset_mid_body', 'gzip_bomb'].map((m, i) => pick(`down:${i}`, m)),
      up: ['big_headers', 'redirect_loop'].map((m, i) => pick(`up:${i}`, m)),
    },
    block_markers: ['blockpage'],
  };

  const base = (server) => `https://${HOST}:${n[server]}`;
  // The identification services, each misbehaving in its own way; the paths
  // are the program's own, answered by scripts.
  const geo = JSON.stringify({ ip: LINE_IP, asn: 0 });
  const scripts = [
    // Trickled a byte at a time, but whole within the call's deadline: the
    // address is learnt, so the later calls are asked too.
    { path: '/v1/ip/geo.json', server: 'h1', status: 200, body: geo, trickle_bps: 20 },
    { path: '/', server: 'h2', status: 200, body: '['.repeat(1000000) + ']'.repeat(1000000) },
    { path: '/data/whois/data.json', server: 'h2', status: 200, body_base64: GARBAGE.toString('base64') },
    { path: '/matrix/garbage', status: 200, body_base64: GARBAGE.toString('base64') },
    { path: '/user/0', server: 'h2', status: 502, headers: { 'content-type': 'text/html' },
      body: '<html><head><title>502 Bad Gateway</title></head><body><center>502 Bad Gateway</center></body></html>' },
  ];
  modes['service:geojs'] = 'trickle';
  modes['service:ipinfo'] = 'deep_json';
  modes['service:trace'] = 'tls11_only';
  modes['service:ripestat'] = 'garbage_json';
  modes['service:netfree'] = 'html_5xx';
  modes['dns:reverse'] = 'silent';
  const env = {
    QUORVEL_GEOJS_URL: base('h1'),
    QUORVEL_IPINFO_URL: base('h2'),
    QUORVEL_TRACE_URL: base('tls11'),
    QUORVEL_RIPESTAT_URL: base('h2'),
    QUORVEL_NETFREE_URL: base('h2'),
    QUORVEL_NETFREE_GEO_URL: base('h2'),
    // The reachability check: a portal's redirect in place of the known
    // answer, and its gateway on loopback.
    QUORVEL_REACH_IP_URL: `https://127.0.0.1:${n.tls_hang}/cdn-cgi/trace`,
    QUORVEL_PORTAL_URL: `http://${HOST}:${n.http}/redirect/1?to=http%3A%2F%2Flogin.portal.qv.test%2F`,
    QUORVEL_REACH_GATEWAY: '127.0.0.1',
    // The trace by address: TLS 1.1 only over IPv4, refused over IPv6.
    QUORVEL_TRACE_IP_URLS: `https://127.0.0.1:${n.tls11},http://[::1]:${n.closed}`,
    // The DNS check's public resolvers: the network's servers, one of them
    // silent on its identity question.
    QUORVEL_PUBLIC_DNS: `cloudflare=127.0.0.2:${n.dns3},google=127.0.0.1:${n.dns2},quad9=127.0.0.1:${n.dns1}`,
  };
  modes['dns:identity'] = 'silent';
  const dns = [{ name: reverseName(LINE_IP), drop: true }, { name: 'whoami.cloudflare', drop: true }];
  const otherScheme = Object.keys(modes).filter((k) => modes[k] === 'other_scheme');
  return { targets, scripts, dns, env, modes, otherScheme };
}

function control(port, path, body) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1', port, path, method: 'POST',
      headers: { 'content-type': 'application/json', 'content-length': data.length },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`${path}: ${res.statusCode} ${Buffer.concat(chunks)}`))));
    });
    req.setTimeout(10000, () => req.destroy(new Error(`${path}: timeout`)));
    req.on('error', reject);
    req.end(data);
  });
}

async function main(argv) {
  if (argv[0] === 'budget') {
    process.stdout.write(`${budgetSeconds(Number(argv[1] || 0))}\n`);
    return;
  }
  if (argv.length < 2) throw new Error('usage: matrix.js READY_LINE TARGETS_OUT | matrix.js budget DOWNLOADS');
  const n = JSON.parse(argv[0]);
  const p = plan(n);
  await control(n.control, '/script', p.scripts);
  await control(n.control, '/dns/set', p.dns);
  fs.writeFileSync(argv[1], JSON.stringify(p.targets, null, 1));
  if (!n.dns6) throw new Error('the network has no DNS server on ::1');
  const args = ['-dns', `[::1]:${n.dns6}`];
  process.stdout.write(`${JSON.stringify({
    env: p.env, args, modes: p.modes, other_scheme: p.otherScheme,
    downloads: p.targets.downloads.length, budget_s: budgetSeconds(p.targets.downloads.length),
  })}\n`);
}

module.exports = { plan, budgetSeconds, reverseName };

if (require.main === module) {
  main(process.argv.slice(2)).catch((e) => {
    process.stderr.write(`matrix: ${e.stack || e}\n`);
    process.exit(1);
  });
}
