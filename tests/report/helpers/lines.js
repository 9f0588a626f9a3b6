'use strict';
// Whole records of typical lines, each built from one clean line by the
// change its situation makes, for the tests of the page's findings.
const { empty, site, download, clone } = require('./records.js');

const IL = ['Ynet', 'Walla', 'Bank', 'Gov', 'Clalit', 'Shufersal', 'Haaretz', 'Yad2'];
const WORLD = ['Google', 'YouTube', 'Wikipedia', 'GitHub', 'Amazon', 'Reddit'];

function lat(median, jitter, extra) {
  return Object.assign({ ok: true, url: 'https://speed.example/ping', samples: [median], median_ms: median,
    jitter_ms: jitter, lost: 0 }, extra || {});
}

// A fibre line: pages in 0.3-0.4 s, downloads near the raw rate, 5 ms idle,
// an A under load, a strong 5 GHz link, IPv6 working, a quick resolver.
function fibre() {
  const r = empty();
  r.duration_s = 84.6;
  r.net = { ip: '85.130.10.20', ip4: '85.130.10.20', asn: 21145, org: 'IBC', country: 'IL', ptr: 'ftth-1.ibc.example',
    whois: 'IBC-FTTH', local: 'ethernet', netfree: false, netfree_isp: '', carrier: '', source: 'geojs' };
  r.sites = IL.map((n, i) => site(n, 'il', 300 + 10 * i)).concat(WORLD.map((n, i) => site(n, 'world', 400 + 10 * i)));
  r.latency = lat(5, 1);
  r.bandwidth.down = { ok: true, mbps: 500, bytes: 1, streams: 4, url: '' };
  r.bandwidth.up = { ok: true, mbps: 100, bytes: 1, streams: 3, url: '' };
  r.downloads = [download('Driver', 180), download('Office', 220), download('Game', 160), download('Browser', 200)];
  r.loaded = { down: lat(12, 2, { skipped: 0, reopened: 0 }), up: lat(15, 2, { skipped: 0, reopened: 0 }) };
  r.tls_untrusted = null;
  r.reach = { verdict: 'ok', link: true, route: true, gateway_ms: 0.6, dns_ok: true, dns_ms: 8, ip_ok: true, portal_host: '' };
  r.ipv6 = { address: true, route: true, works: true, v6_ms: 6.1, v4_ms: 5.8, sites_v6: 7, sites: 14 };
  r.dns = { servers: [{ addr: '192.168.1.1', own: true, cached_ms: 2, uncached_ms: 18, failed: 0 },
    { addr: '1.1.1.1', own: false, cached_ms: 6, uncached_ms: 16, failed: 0 }], intercepted: false };
  r.link = { kind: 'ethernet', rx_mbps: 1000, tx_mbps: 1000, missing: [] };
  r.tcp = { down: { streams: 4, rtt_ms: 6 }, up: { streams: 3, rtt_ms: 7, retrans_pct: 0.05, counted: 'acked' } };
  return r;
}

function variant(change) { const r = clone(fibre()); change(r); return r; }
const failing = (err) => ({ ok: false, status: 0, dns_ms: 0, tcp_ms: 0, tls_ms: 0, ttfb_ms: 0, total_ms: 0, bytes: 0, err });

module.exports = { fibre, variant, lat, failing, IL, WORLD };
