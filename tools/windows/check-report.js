'use strict';
// Checks the files of one whole run against the loopback test network (the
// targets written by tools/windows/whole-run):
//   node check-report.js FOLDER OS_LABEL
// FOLDER must hold exactly one report page and one JSON file of the run; the
// page must carry the JSON record in place of its placeholder.

const fs = require('fs');
const path = require('path');

const [folder, os] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};

const files = fs.readdirSync(folder);
const pages = files.filter((f) => /^Tarsik-Quorvel-\d{4}-\d\d-\d\d_\d\d-\d\d\.html$/.test(f));
const jsons = files.filter((f) => /^Tarsik-Quorvel-\d{4}-\d\d-\d\d_\d\d-\d\d\.json$/.test(f));
check(pages.length === 1, `one report page beside the program (${pages.join(', ')})`);
check(jsons.length === 1, `one JSON file beside the program (${jsons.join(', ')})`);
check(!files.some((f) => f.startsWith('.quorvel-')), 'no temporary files left behind');
if (pages.length !== 1 || jsons.length !== 1) process.exit(1);
check(pages[0].replace(/\.html$/, '') === jsons[0].replace(/\.json$/, ''), 'page and JSON share the base name');

const text = fs.readFileSync(path.join(folder, jsons[0]), 'utf8');
let r = null;
try {
  r = JSON.parse(text);
} catch (e) {
  check(false, `the JSON file parses (${e.message})`);
  process.exit(1);
}
const page = fs.readFileSync(path.join(folder, pages[0]), 'utf8');
check(!page.includes('"__RESULT_JSON__"'), 'the placeholder is replaced');
check(page.includes(text), 'the page carries the JSON text unchanged');

check(r.version === '1.3.0', `version ${r.version}`);
check(r.mode === 'exe', `mode ${r.mode}`);
check(r.env && r.env.os === os, `env.os ${r.env && r.env.os}`);
check(r.env && typeof r.env.host === 'string' && r.env.host !== '', `env.host "${r.env && r.env.host}"`);
check(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/.test(r.started), `started ${r.started}`);
check(typeof r.duration_s === 'number' && r.duration_s > 0, `duration_s ${r.duration_s}`);

const site = (id) => (r.sites || []).find((s) => s.id === id) || {};
check(site('ok').ok === true && site('ok').status === 200, `HTTP/2 site ok (${site('ok').err || site('ok').status})`);
check(site('h1').ok === true, `HTTP/1.1 site ok (${site('h1').err || site('h1').status})`);
check(site('blocked').blocked === true, 'block page recognised');
check(site('otherca').ok === false, `certificate outside the -cafile pool refused (${site('otherca').err || ''})`);
check(r.latency && r.latency.ok === true, `latency measured (${r.latency && r.latency.median_ms} ms)`);
check(r.bandwidth && r.bandwidth.down && r.bandwidth.down.ok === true, `download speed measured`);
check(r.bandwidth && r.bandwidth.up && r.bandwidth.up.ok === true, `upload speed measured`);
const dl = (r.downloads || [])[0] || {};
check(dl.ok === true && dl.bytes > 0, `real download ok (${dl.err || dl.bytes})`);

// The additions to the record, in the order they were appended after the
// record's own keys.
const keys = Object.keys(r);
check(keys.slice(-9).join() === 'downloads,loaded,tls_untrusted,reach,ipv6,dns,link,tcp,computer',
  `the added keys come last, in order (${keys.slice(-9)})`);
// The computer's share: what Wine cannot give is absent, never zero or null.
const comp = r.computer || {};
const figures = [comp.ceiling_mbps, comp.ceiling_cpu_pct].concat(
  ...['down', 'up'].map((w) => Object.values(comp[w] || {})));
check(comp.cores > 0 && figures.every((v) => v === undefined || (typeof v === 'number' && v >= 0)),
  `the computer's share, absent where the system does not tell (${JSON.stringify(r.computer)})`);
const reach = r.reach || {};
check(['ok', 'no-link', 'no-route', 'portal', 'no-dns', 'no-internet'].includes(reach.verdict) &&
  Object.keys(reach).join() === 'verdict,link,route,gateway_ms,dns_ok,dns_ms,ip_ok,portal_host',
  `reach has a verdict and every fact (${JSON.stringify(reach)})`);
// The loopback network answers the request by address and the connectivity check.
check(reach.ip_ok === true && reach.portal_host === '', `reach: the line answered (${reach.verdict})`);
// IPv6 as GetAdaptersAddresses and the two single-family requests saw it:
// the right shape, no address in it, and the IPv4 request answered.
const v6 = r.ipv6 || {};
check(Object.keys(v6).join() === 'address,route,works,v6_ms,v4_ms,sites_v6,sites',
  `ipv6 has its fields in order (${Object.keys(v6)})`);
check(typeof v6.address === 'boolean' && typeof v6.route === 'boolean' &&
  (v6.works === null || typeof v6.works === 'boolean'), `ipv6 flags (${JSON.stringify(v6)})`);
check(typeof v6.v4_ms === 'number' && v6.v4_ms >= 0, `IPv4 request connected (${v6.v4_ms} ms)`);
check(v6.v6_ms === null || typeof v6.v6_ms === 'number', `IPv6 connect time a number or null (${v6.v6_ms})`);
check(v6.sites >= 2 && v6.sites_v6 >= 0 && v6.sites_v6 <= v6.sites, `sites by family (${v6.sites_v6} of ${v6.sites})`);
check(!/[0-9a-f]*:[0-9a-f]*:|\d+\.\d+\.\d+\.\d+/i.test(JSON.stringify(v6)), 'ipv6 names no address');
// The DNS check asked the network's server as the computer's own: it answers.
const ownDns = ((r.dns || {}).servers || []).filter((s) => s && s.own);
check(ownDns.length === 1 && ownDns[0].cached_ms > 0 && ownDns[0].failed === 0,
  `the DNS check timed the computer's server (${JSON.stringify(ownDns)})`);
check(r.link && typeof r.link.kind === 'string' && Array.isArray(r.link.missing),
  `the computer's link read (${JSON.stringify(r.link)})`);
// TCP's counters where the system gives them (Windows 10 1703 on); Wine
// refuses them, and the upload keeps the count of bytes handed over.
const tcpUp = (r.tcp || {}).up || {};
check(tcpUp.counted === 'acked' ? tcpUp.streams === 3 && typeof tcpUp.retrans_pct === 'number'
  : tcpUp.counted === 'handed' && tcpUp.streams === 0 && !('retrans_pct' in tcpUp) && !('rtt_ms' in tcpUp),
  `upload counted ${tcpUp.counted} (${JSON.stringify(r.tcp)})`);
for (const way of ['down', 'up']) {
  const l = (r.loaded || {})[way] || {};
  const n = Array.isArray(l.samples) ? l.samples.length : 0;
  check(l.ok === true && n >= 5 && l.median_ms > 0, `latency under load while ${way === 'down' ? 'downloading' : 'uploading'} ` +
    `(${n} samples, ${l.lost} lost, ${l.skipped} skipped, median ${l.median_ms} ms${l.err ? ", " + l.err : ""})`);
  check(r.latency && l.url === r.latency.url, `probed at stage 2's endpoint (${l.url})`);
}

if (failures.length) {
  console.log(`check-report: ${failures.length} check(s) failed`);
  process.exit(1);
}
console.log('check-report: all checks passed');
