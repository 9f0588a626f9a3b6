'use strict';
// Result records for the tests, built from one realistic run so that each
// case changes only what it is about.
const fs = require('node:fs');
const path = require('node:path');

function load(name) {
  return JSON.parse(fs.readFileSync(path.join(__dirname, '../fixtures', name), 'utf8'));
}

function site(name, group, total, extra) {
  return Object.assign({
    id: name.toLowerCase(), name, url: 'https://' + name.toLowerCase() + '.example/', group,
    ok: true, blocked: false, status: 200, dns_ms: 10, tcp_ms: 20, tls_ms: 30, ttfb_ms: 100,
    total_ms: total, bytes: 50000
  }, extra || {});
}

function download(name, mbps, extra) {
  return Object.assign({
    id: name.toLowerCase(), name, url: 'https://' + name.toLowerCase() + '.example/file', group: 'world',
    ok: true, blocked: false, status: 200, ttfb_ms: 120, mbps, bytes: 5242880, secs: 2.5, completed: false
  }, extra || {});
}

// An empty record: nothing measured, every list empty.
function empty() {
  return {
    version: '1.3.0', mode: 'exe', started: '2025-03-02T14:05:09+02:00', duration_s: 3.2,
    env: { os: 'windows/amd64', host: '', proxy: '', filter: { detected: false, name: '', issuer: '' } },
    net: { ip: '', ip4: '', asn: 0, org: '', country: '', ptr: '', whois: '', local: '', netfree: false,
      netfree_isp: '', carrier: '', source: '' },
    sites: [],
    latency: { ok: false, url: '', samples: [], median_ms: 0, jitter_ms: 0, lost: 0 },
    bandwidth: {
      down: { ok: false, mbps: 0, bytes: 0, streams: 4, url: '', err: 'timeout' },
      up: { ok: false, mbps: 0, bytes: 0, streams: 3, url: '', err: 'timeout' }
    },
    downloads: []
  };
}

const clone = (x) => JSON.parse(JSON.stringify(x));

module.exports = { load, site, download, empty, clone, example: () => load('example.json') };
