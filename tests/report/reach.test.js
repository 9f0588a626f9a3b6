'use strict';
// A run whose line could not be used: the first card says why and what to
// do, with no score; the failed sites are grouped by cause; history lists
// such runs with their reason and keeps them out of the trend.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const QV = require('../../src/report/page.js');
const { empty, site, example, clone } = require('./helpers/records.js');
const { skip, useBrowser, TOOL, ARTIFACTS } = require('./helpers/browser.js');

const R = QV.reach;

function failing(err, n) {
  return { ok: false, status: 0, dns_ms: 0, tcp_ms: 0, tls_ms: 0, ttfb_ms: 0, total_ms: n || 0, bytes: 0, err };
}

// A record of a run whose line could not be used, every site failing as such a line makes it fail.
function downRun(verdict, extra) {
  const r = empty();
  const err = { 'no-link': 'dns', 'no-dns': 'timeout', portal: 'tls-cert', 'no-internet': 'timeout', 'no-route': 'dns' };
  r.sites = ['A', 'B', 'C'].map((n) => site(n, 'il', 0, failing(err[verdict])));
  r.reach = Object.assign({ verdict, link: verdict !== 'no-link', route: true, gateway_ms: null, dns_ok: true,
    dns_ms: 4.2, ip_ok: false, portal_host: '' }, extra || {});
  return r;
}

test('each verdict other than ok has its reason, what to do and why there is no score', () => {
  const cases = [
    ['no-link', /כבל הרשת/, /Wi-Fi/],
    ['no-route', /הפעילו מחדש את הנתב/, /התנתקו מהרשת/],
    ['no-internet', /הפעילו מחדש את הנתב/, /ספק האינטרנט/],
    ['no-dns', /שרת DNS אחר/, /הפעילו מחדש את הנתב/],
    ['portal', /התחברו לרשת ב-/, /login\.hotel\.example/]
  ];
  for (const [v, a, b] of cases) {
    const r = downRun(v, { portal_host: v === 'portal' ? 'login.hotel.example' : '' });
    assert.equal(R.reachVerdict(r), v);
    const card = R.reachCard(r);
    assert.match(card, /^<section class="qv-card qv-reach" data-verdict="[a-z-]+">/, v);
    assert.match(card, /class="qv-reach-dash"[^>]*>–</, v + ': a dash where the score would be');
    assert.match(card, /לא חושב ציון/, v);
    assert.match(card, a, v);
    assert.match(card, b, v);
    assert.ok(!/qv-gauge/.test(card), v + ': no gauge');
    // Never advice to install a certificate, least of all a portal's.
    assert.ok(!/תעודה|תעודת/.test(card), v + ': ' + card);
  }
});

test('no internet: the gateway figure tells the router from the line', () => {
  const router = R.reachCard(downRun('no-internet', { gateway_ms: 1.2 }));
  assert.match(router, /הנתב שלכם עונה, אבל שום דבר מעבר לו/);
  const nothing = R.reachCard(downRun('no-internet'));
  assert.match(nothing, /לא הנתב ולא שום כתובת מעבר לו/);
});

test("the portal's host is named as text, never as markup", () => {
  const card = R.reachCard(downRun('portal', { portal_host: '<img src=x onerror=alert(1)>' }));
  assert.ok(!card.includes('<img'), card);
  assert.ok(card.includes('&lt;img'), card);
  const unnamed = R.reachCard(downRun('portal'));
  assert.match(unnamed, /בדף הכניסה שייפתח/);
});

test('ok, an unknown verdict, or no reach key: no diagnosis', () => {
  for (const reach of [{ verdict: 'ok' }, { verdict: 'toString' }, { verdict: 'later-verdict' }, null, [], 'portal']) {
    const r = empty();
    r.reach = reach;
    assert.equal(R.reachVerdict(r), '', JSON.stringify(reach));
  }
  assert.equal(R.reachVerdict(empty()), '');
});

test('failed sites are grouped by cause, each with its count and names', () => {
  const r = empty();
  r.sites = [
    site('Gone', 'il', 0, failing('dns')), site('Slow', 'il', 0, failing('timeout')),
    site('Late', 'world', 0, failing('timeout')), site('Cert', 'world', 0, failing('tls-cert')),
    site('Refused', 'il', 0, failing('refused')), site('Reset', 'il', 0, failing('reset')),
    site('Weird', 'il', 0, failing('tls: server supports only TLS 1.0/1.1')), site('Fine', 'il', 300),
    site('Blocked', 'il', 300, { blocked: true })
  ];
  r.reach = { verdict: 'ok', link: true, route: true, gateway_ms: 0.8, dns_ok: true, dns_ms: 9, ip_ok: true, portal_host: '' };
  const bad = QV.compute(r).insights.filter((i) => i.s.startsWith('לא נפתחו')).map((i) => i.s);
  assert.deepEqual(bad, [
    'לא נפתחו – השם לא נמצא (1): Gone.',
    'לא נפתחו – לא ענו בזמן (2): Slow, Late.',
    'לא נפתחו – תעודת האבטחה לא מהימנה (1): Cert.',
    'לא נפתחו – החיבור נדחה או נותק (2): Refused, Reset.',
    'לא נפתחו – תקלה אחרת (1): Weird.'
  ]);
  // An older record without the key keeps its one line, seven names as the first three and the count.
  delete r.reach;
  assert.deepEqual(QV.compute(r).insights.filter((i) => i.s.startsWith('לא נפתחו')).map((i) => i.s),
    ['לא נפתחו בזמן: Gone, Slow, Late ועוד 4 (7 בסך הכול, הרשימה המלאה בדוח המפורט).']);
});

test('a run that never reached the internet is not told it has no filter or a blocked speed server', () => {
  const down = QV.compute(downRun('no-dns')).insights.map((i) => i.s).join('\n');
  assert.ok(!down.includes('לא זוהה סינון מפענח'), down);
  assert.ok(!down.includes('בדיקת רוחב הפס הגולמי נכשלה'), down);
  const ok = downRun('no-dns');
  ok.reach.verdict = 'ok';
  const text = QV.compute(ok).insights.map((i) => i.s).join('\n');
  assert.ok(text.includes('לא זוהה סינון מפענח'));
  assert.ok(text.includes('בדיקת רוחב הפס הגולמי נכשלה'));
});

test('the copied summary leads with the diagnosis, not a score', () => {
  const r = downRun('portal', { portal_host: 'wifi.hotel.example' });
  const summary = QV.summaryText(r, QV.compute(r));
  const lines = summary.split('\n');
  assert.match(lines[0], /^הרשת מחכה שתתחברו בדף כניסה\. /);
  assert.equal(lines[1], 'הדבר הראשון לעשות: פתחו דף אינטרנט כלשהו בדפדפן והתחברו לרשת ב-wifi.hotel.example, ' +
    'ואז הריצו את הבדיקה שוב.');
  assert.match(lines[2], /^בדיקת אינטרנט Tarsik: לא חושב ציון – הרשת מחכה שתתחברו בדף כניסה/);
  assert.ok(!/ציוני משנה|\/100/.test(summary), summary);
});

test('history lists a run that could not reach the internet with its reason, outside the trend', () => {
  const ok1 = { version: '1.3.0', started: '2025-03-01T10:00:00+02:00', sites: [{ group: 'il', ok: true, total_ms: 300 }] };
  const ok2 = clone(ok1);
  ok2.started = '2025-03-02T10:00:00+02:00';
  const portal = clone(ok1);
  portal.started = '2025-03-01T18:00:00+02:00';
  portal.sites[0].ok = false;
  portal.reach = { verdict: 'portal' };
  const now = example();
  const pts = QV.historySeries({ line: '', runs: [ok1, portal, ok2] }, now);
  assert.deepEqual(pts.map((p) => p.reach || ''), ['', 'portal', '', '']);
  const card = QV.historyCard({ line: '', runs: [ok1, portal, ok2] }, now);
  assert.match(card, /<span class="qv-tag qv-hist-reach">דף התחברות<\/span>/);
  assert.match(card, /אינן בגרף ובהשוואה/);
  // The chart holds the three measured runs only.
  const chart = card.slice(card.indexOf('<svg'), card.indexOf('</svg>'));
  const scoreLine = chart.slice(0, chart.indexOf('</g>'));
  assert.equal((scoreLine.match(/<circle /g) || []).length, 3, scoreLine);
  // This run itself down: listed first with its reason, the chart from the earlier ones.
  const downNow = downRun('no-link');
  downNow.started = '2025-03-03T10:00:00+02:00';
  const card2 = QV.historyCard({ line: '', runs: [ok1, ok2] }, downNow);
  assert.match(card2, /\(הבדיקה הזו\)<\/td><td><span class="qv-tag qv-hist-reach">אין חיבור לרשת<\/span>/);
  // Without any reach key, the card is what it was.
  const plain = QV.historyCard({ line: '', runs: [ok1, ok2] }, now);
  assert.ok(!/qv-hist-reach|אינן בגרף ובהשוואה/.test(plain));
});

describe('the first card in a browser', { skip, timeout: 120000 }, () => {
  const session = useBrowser('qv-reach-');
  async function firstCard(record, name) {
    const json = path.join(session.workDir, name + '.json');
    const html = path.join(session.workDir, name + '.html');
    fs.writeFileSync(json, JSON.stringify(record));
    execFileSync(TOOL, [json, html], { stdio: 'pipe' });
    const context = await session.browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'he-IL' });
    await context.route('**/*', (route) => (/^(file|data):/.test(route.request().url()) ? route.continue() : route.abort()));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto('file://' + html);
    const got = await page.$eval('#qv-root > section', (s) => ({ cls: s.className, text: s.innerText,
      gauge: !!document.querySelector('.qv-gauge-svg') }));
    await page.screenshot({ path: path.join(ARTIFACTS, 'reach-' + name + '.png'), fullPage: true });
    await context.close();
    assert.deepEqual(errors, []);
    return got;
  }
  test('a portal: its diagnosis first, its host named, no gauge', async () => {
    const r = downRun('portal', { portal_host: 'login.hotel.example' });
    const got = await firstCard(r, 'portal');
    assert.equal(got.cls, 'qv-card qv-reach');
    assert.match(got.text, /הרשת מחכה שתתחברו בדף כניסה/);
    assert.match(got.text, /login\.hotel\.example/);
    assert.equal(got.gauge, false);
  });
  test('a record without the key leads with its verdict, the gauge after it', async () => {
    const got = await firstCard(example(), 'plain');
    assert.equal(got.cls, 'qv-card qv-verdict');
    assert.match(got.text, /^האינטרנט שלך עובד, אבל /);
    assert.equal(got.gauge, true);
  });
});
