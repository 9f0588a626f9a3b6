'use strict';
// The page's findings over whole records of typical lines: the top finding,
// the verdict sentence and the first step of each, and across all of them
// that no page says two things of one subject without a sentence that
// reconciles them.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const QV = require('../../src/report/page.js');
const { TOOL, ARTIFACTS, skip, useBrowser } = require('./helpers/browser.js');
const { empty, example, site, download, clone } = require('./helpers/records.js');
const { fibre, variant, lat, failing } = require('./helpers/lines.js');

const F = QV.findings;
const loadedOf = (down, up) => ({ down: lat(down, 5, { skipped: 0, reopened: 0 }), up: lat(up, 5, { skipped: 0, reopened: 0 }) });

// [what, record, rule of the top problem or warning (null: none), verdict sentence, first step]
const LINES = [
  ['a clean fibre line', fibre(),
    null,
    'האינטרנט שלך תקין: אתרים בארץ נפתחים תוך 0.34 שניות, והורדות מגיעות ל-190 Mbps.',
    'אין מה לתקן.'],
  ['a slow mobile line', variant((r) => {
    r.net.local = 'cellular'; r.net.asn = 16116; r.net.org = 'Pelephone'; r.link = { kind: 'cellular', missing: [] };
    r.latency = lat(48, 9);
    r.bandwidth.down.mbps = 7.5; r.bandwidth.up.mbps = 2.1;
    r.downloads.forEach((d, i) => { d.mbps = 6 + i; });
    r.sites.forEach((s) => { s.total_ms += 500; });
    r.loaded = loadedOf(95, 120);
  }),
    'downloads',
    'האינטרנט שלך עובד, אבל הורדות איטיות: קבצים אמיתיים יורדים ב-7.5 Mbps.',
    'לבדוק מה כוללת החבילה שלכם; אם שילמתם על יותר, לפנות לספק עם הדוח הזה.'],
  ['a weak Wi-Fi link on a fast line', variant((r) => {
    r.link = { kind: 'wifi', band_ghz: 5, signal_dbm: -76, signal_pct: 38, rx_mbps: 58, tx_mbps: 40, channel: 36, phy: '802.11ac', missing: [] };
    r.net.local = 'wifi';
    r.bandwidth.down.mbps = 31; r.downloads.forEach((d) => { d.mbps = 28; });
    r.latency = lat(9, 6);
  }),
    'link',
    'האינטרנט שלך עובד, אבל האות האלחוטי (Wi-Fi) חלש (−76 dBm), ולכן הבדיקה מראה פחות ממה שהקו נותן.',
    'להתקרב לנתב, להרחיק מכשולים, או לחבר את המחשב בכבל רשת.'],
  ['a 1 s uplink queue', variant((r) => { r.loaded = loadedOf(20, 1050); r.tcp.up.rtt_ms = 1040; r.tcp.up.retrans_pct = 3; }),
    'loaded',
    'כשמישהו בבית מוריד או מעלה קבצים, נוספים לזמן התגובה 1045 ms, ושיחות וידאו ומשחקים נתקעים.',
    'נתב עם ניהול תורים חכם (SQM), או הגבלת המהירות של המכשיר שמוריד או מעלה.'],
  ['a filter whose root is missing', variant((r) => {
    r.sites.forEach((s, i) => { if (i < 12) Object.assign(s, failing('tls-cert')); });
    r.downloads.forEach((d) => Object.assign(d, { ok: false, mbps: 0, bytes: 0, err: 'tls-cert' }));
    r.bandwidth.down = { ok: false, mbps: 0, bytes: 0, streams: 4, url: '', err: 'tls-cert' };
    r.bandwidth.up = { ok: false, mbps: 0, bytes: 0, streams: 3, url: '', err: 'tls-cert' };
    r.loaded = { down: { ok: false, err: 'no load' }, up: { ok: false, err: 'no load' } };
    r.tls_untrusted = { issuer: 'Lab Filter Inspection CA', sites: 12, of: 12, other_name: 0 };
  }),
    'untrusted',
    'תעודת האבטחה של הסינון לא מותקנת במחשב: סינון בקו בודק את התעבורה המאובטחת ומחליף את תעודות האבטחה של האתרים בתעודה שלו, אבל התעודה הזו לא מותקנת במחשב, ולכן 12 מתוך 12 האתרים המאובטחים נכשלו (מנפיק התעודה: Lab Filter Inspection CA).',
    'להתקין במחשב את תעודת האבטחה של שירות הסינון (המנפיק: Lab Filter Inspection CA), מהאתר או מהתמיכה של שירות הסינון, ואז להריץ את הבדיקה שוב.'],
  ['a filter whose root is installed, with blocked sites', variant((r) => {
    r.env.filter = { detected: true, name: 'NetFree', issuer: 'NetFree CA' };
    r.sites[3].blocked = true; r.sites[9].blocked = true; r.downloads[2].blocked = true;
  }),
    null,
    'האינטרנט שלך תקין: אתרים בארץ נפתחים תוך 0.34 שניות, והורדות מגיעות ל-200 Mbps.',
    'אין מה לתקן.'],
  ['a login portal', variant((r) => {
    r.sites.forEach((s) => Object.assign(s, failing('tls-cert')));
    r.reach = { verdict: 'portal', link: true, route: true, gateway_ms: 1, dns_ok: true, dns_ms: 3, ip_ok: false,
      portal_host: 'login.hotel.example' };
  }),
    'reach',
    'הרשת מחכה שתתחברו בדף כניסה. הרשת הזו (למשל של מלון, מקום עבודה או תחבורה ציבורית) עונה לכל בקשה בדף הכניסה שלה, עד שמתחברים.',
    'פתחו דף אינטרנט כלשהו בדפדפן והתחברו לרשת ב-login.hotel.example, ואז הריצו את הבדיקה שוב.'],
  ['no DNS', variant((r) => {
    r.sites.forEach((s) => Object.assign(s, failing('dns')));
    r.reach = { verdict: 'no-dns', link: true, route: true, gateway_ms: 1, dns_ok: false, dns_ms: 3000, ip_ok: true, portal_host: '' };
  }),
    'reach',
    'שרת ה-DNS לא עונה. הקו עצמו עובד (בקשה לפי כתובת IP נענתה), אבל שרת ה-DNS לא עונה, ולכן שמות של אתרים לא מתורגמים לכתובות ואף אתר לא נפתח.',
    'הפעילו מחדש את הנתב. אם זה לא עוזר, הגדירו במחשב (או בנתב) שרת DNS אחר, למשל 1.1.1.1 או 8.8.8.8.'],
  ['broken IPv6', variant((r) => {
    r.ipv6 = { address: true, route: true, works: false, v6_ms: null, v4_ms: 6, sites_v6: 0, sites: 14 };
  }),
    'ipv6',
    'IPv6 בקו תקול: כל חיבור חדש לאתר מנסה אותו קודם ומחכה 200 ms (בתוכנות מסוימות עד כ-20 שניות) לפני שהוא עובר ל-IPv4.',
    'להפעיל מחדש את הנתב או לעדכן את התוכנה שלו; אם זה לא עוזר, לבקש מהספק לבדוק את ה-IPv6 בקו.'],
  ['a slow own resolver', variant((r) => { r.dns.servers[0].uncached_ms = 140; }),
    'dns',
    'האינטרנט שלך עובד, אבל שרת ה-DNS של הקו איטי: כל אתר חדש שנפתח מחכה לו כ-140 ms, כשהשרת הציבורי המהיר ביותר (1.1.1.1) עונה ב-16 ms.',
    'להחליף את שרת ה-DNS בהגדרות הנתב או המחשב, למשל ל-1.1.1.1.'],
  ['a lossy line', variant((r) => { r.tcp.up.retrans_pct = 2.4; r.tcp.up.rtt_ms = 6; }),
    'loss',
    'האינטרנט שלך עובד, אבל הקו מאבד חבילות: 2.4% מהנתונים שהמחשב שלח בבדיקת ההעלאה נשלחו שוב.',
    'לנסות כבל אחר או שקע אחר בנתב.'],
  ['failed downloads', variant((r) => {
    Object.assign(r.downloads[1], { ok: false, mbps: 0, bytes: 0, err: 'timeout' });
    Object.assign(r.downloads[3], { ok: false, mbps: 0, bytes: 0, err: 'reset' });
  }),
    'downloads',
    'האינטרנט שלך עובד, אבל 2 הורדות של קבצים אמיתיים נכשלו: Office, Browser.',
    'לנסות את ההורדות האלה שוב בדפדפן: הורדה אחת שנכשלת היא לרוב עומס אצל האתר שמוריד.'],
  ['a gigabit line, abroad 0.65 s against 0.25 s at home', variant((r) => {
    r.sites.forEach((s) => { s.total_ms = s.group === 'il' ? 250 : 650; });
    r.bandwidth.down.mbps = 940; r.bandwidth.up.mbps = 500;
  }),
    null,
    'האינטרנט שלך תקין: אתרים בארץ נפתחים תוך 0.25 שניות, והורדות מגיעות ל-190 Mbps.',
    'אין מה לתקן.'],
  ['a working line behind a proxy', variant((r) => { r.env.proxy = 'proxy.corp.example:3128'; r.loaded = loadedOf(30, 40); }),
    null,
    'האינטרנט שלך תקין: אתרים בארץ נפתחים תוך 0.34 שניות, והורדות מגיעות ל-190 Mbps.',
    'אין מה לתקן.'],
  ['a slow DSL line', variant((r) => {
    r.net.whois = 'BEZEQ-VDSL'; r.link = { kind: 'ethernet', rx_mbps: 1000, tx_mbps: 1000, missing: [] };
    r.bandwidth.down.mbps = 38; r.bandwidth.up.mbps = 3.6; r.downloads.forEach((d) => { d.mbps = 34; });
    r.latency = lat(14, 3); r.loaded = loadedOf(60, 75); r.tcp.up.retrans_pct = 6; r.tcp.up.rtt_ms = 60;
  }),
    null,
    'האינטרנט שלך תקין: אתרים בארץ נפתחים תוך 0.34 שניות, והורדות מגיעות ל-34 Mbps.',
    'אין מה לתקן.'],
  ['sites that do not open, an older record', variant((r) => {
    delete r.reach; delete r.ipv6; delete r.dns; delete r.link; delete r.tcp;
    r.sites.forEach((s, i) => { if (i % 2) Object.assign(s, failing('timeout')); });
  }),
    'sites',
    '7 מתוך 14 האתרים לא נפתחו (לא ענו בזמן ברובם): Walla, Gov, Shufersal ועוד 4 (7 בסך הכול, הרשימה המלאה בדוח המפורט).',
    'להפעיל מחדש את הנתב ולהריץ את הבדיקה שוב; אם זה חוזר, לפנות לספק האינטרנט עם הדוח הזה.'],
  ['nothing measured', empty(),
    'nothing',
    'הבדיקה לא הצליחה למדוד את הקו: אף אתר, הורדה או בדיקת מהירות לא הצליחו.',
    'להריץ את הבדיקה שוב; אם זה חוזר, להפעיל מחדש את הנתב.'],
  ['a slow line through a VPN', variant((r) => {
    r.link = { kind: 'wifi', band_ghz: 5, signal_dbm: -50, rx_mbps: 866, tx_mbps: 780, missing: [], vpn: true, withheld: [] };
    r.latency = lat(95, 20); r.loaded = loadedOf(100, 105);
    r.sites.forEach((s) => { s.total_ms = 1500 + s.total_ms; });
    r.downloads.forEach((d) => { d.mbps = 9; }); r.bandwidth.down.mbps = 12;
  }),
    'vpn',
    'האינטרנט שלך עובד, אבל התעבורה של המחשב עוברת דרך VPN, ולכן כל התוצאות כאן הן של הדרך דרכו: המהירות וזמן התגובה תלויים גם בשרת ה-VPN ובמרחק אליו, ולא רק בקו.',
    'כדי לבדוק את הקו עצמו כדאי לנתק את ה-VPN ולהריץ את הבדיקה שוב; אם הקו מהיר בלעדיו, אפשר לבחור שרת VPN קרוב יותר.'],
  // The lab's 1000/1000 line with the program held to a quarter of one core.
  ['a computer too slow for its line', variant((r) => {
    r.bandwidth.down.mbps = 660;
    r.computer = { cores: 2, down: { system_pct: 52, process_pct: 24.7 }, up: {}, ceiling_mbps: 3128.6, ceiling_cpu_pct: 24.4 };
  }),
    'computer',
    'האינטרנט שלך עובד, אבל ייתכן שהמחשב, לא הקו, קבע את מהירות ההורדה: התוכנה קיבלה מהמחשב רק כ-24% ממעבד אחד, והבדיקה ניצלה את כולם. הקו עשוי לתת יותר.',
    'לסגור תוכנות כבדות (וגם סריקה של האנטי-וירוס), לחבר את המחשב בכבל רשת, או לבדוק שוב ממחשב אחר.'],
  ['another program downloading beside the test', variant((r) => {
    r.computer = { cores: 8, down: { system_pct: 20, process_pct: 30, iface_mbps: 395, own_mbps: 190, other_mbps: 205 }, up: {},
      ceiling_mbps: 9000, ceiling_cpu_pct: 130 };
  }),
    'traffic',
    'האינטרנט שלך עובד, אבל תוכנה אחרת במחשב השתמשה בקו בזמן הבדיקה: כרטיס הרשת העביר כ-205 Mbps בזמן בדיקת ההורדה מעבר למה שהבדיקה עצמה העבירה, ולכן המהירויות שנמדדו נמוכות ממה שהקו נותן.',
    'לעצור את מה שמשתמש בקו (עדכון שמוריד, סנכרון של תיקיית ענן, וידאו שמתנגן) ולהריץ את הבדיקה שוב.'],
  ['a congested line with high latency', variant((r) => {
    r.latency = lat(190, 55); r.loaded = loadedOf(260, 300);
    r.sites.forEach((s) => { s.total_ms = 1600 + s.total_ms; });
    r.downloads.forEach((d) => { d.mbps = 12; }); r.bandwidth.down.mbps = 40;
  }),
    'weakest',
    'הקו חלש, ובעיקר באתרים בינלאומיים (26 מתוך 100).',
    'להריץ את הבדיקה שוב בשעה אחרת ובכבל רשת; אם התוצאה חוזרת, לפנות לספק עם הדוח הזה.']
];

test('each line: its top finding, verdict sentence and first step', () => {
  assert.ok(LINES.length >= 15);
  for (const [what, r, rule, sentence, step] of LINES) {
    const sc = QV.compute(r), v = F.verdictOf(r, sc);
    assert.equal(v.top ? v.top.rule : null, rule, what);
    assert.equal(v.sentence, sentence, what);
    assert.equal(v.step, step, what);
    // "Fine" only where nothing is to fix, and never on a low grade that is shown.
    assert.equal(v.ok, F.toFix(F.findings(r, sc), 3).length === 0, what);
    if (v.ok && !F.scoreWithheld(r)) assert.ok(sc.total >= 65, `${what}: fine at ${sc.total}`);
  }
});

test('findings are ranked by kind, then by what they cost, then by the order of the rules', () => {
  const kinds = F.KINDS, costs = Object.keys(F.COSTS);
  for (const [what, r] of LINES) {
    const list = F.findings(r);
    for (let i = 1; i < list.length; i++) {
      const a = list[i - 1], b = list[i];
      const order = [kinds.indexOf(a.kind) - kinds.indexOf(b.kind), costs.indexOf(a.cost) - costs.indexOf(b.cost)];
      assert.ok(order[0] < 0 || (order[0] === 0 && order[1] <= 0), `${what}: ${a.about} before ${b.about}`);
    }
    for (const f of list) {
      assert.ok(kinds.includes(f.kind) && costs.includes(f.cost) && f.headline && f.about, `${what}: ${JSON.stringify(f)}`);
      assert.equal(Boolean(f.step), f.kind === 'problem' || f.kind === 'warning', `${what}: step of ${f.about}`);
    }
  }
  // Two problems: the one that costs more first, whatever the order of the rules.
  const r = variant((x) => {
    x.ipv6.works = false; x.ipv6.v6_ms = null;
    x.sites.forEach((s, i) => { if (i % 2) Object.assign(s, failing('timeout')); });
  });
  assert.deepEqual(F.findings(r).filter((f) => f.kind === 'problem').map((f) => f.about), ['sites', 'ipv6']);
});

test('a working line stays "fine" beside what is no fault of the line', () => {
  const rows = [
    ['one site that does not open', (r) => Object.assign(r.sites[4], failing('timeout'))],
    ['one page over 3 s', (r) => { r.sites[2].total_ms = 3400; }],
    ['a strong 5 GHz link the download half fills', (r) => {
      r.link = { kind: 'wifi', band_ghz: 5, signal_dbm: -48, rx_mbps: 866, tx_mbps: 780, missing: [] };
      r.bandwidth.down.mbps = 420;
    }],
    ['a slow uplink whose own queue resends', (r) => {
      r.bandwidth.up.mbps = 3; r.tcp.up.retrans_pct = 12; r.tcp.up.rtt_ms = 40;
    }],
    ['a resolver slower by less than the margin', (r) => { r.dns.servers[0].uncached_ms = 35; }],
    ['IPv6 absent from the line', (r) => { r.ipv6 = { address: false, route: false, works: null, v6_ms: null, v4_ms: 6, sites_v6: 0, sites: 14 }; }],
    ['a proxy and a named filter on the line', (r) => {
      r.env.proxy = 'proxy.example:8080'; r.env.filter = { detected: true, name: 'Rimon', issuer: 'Rimon CA' };
    }],
    ['a B under load', (r) => { r.loaded = loadedOf(50, 55); }],
    ['a fast computer whose card moved only the test', (r) => {
      r.computer = { cores: 8, down: { system_pct: 40, process_pct: 60, iface_mbps: 191, own_mbps: 190.5 }, up: {},
        ceiling_mbps: 9000, ceiling_cpu_pct: 130 };
    }],
    ['a fast line through a VPN', (r) => {
      r.link = { kind: 'ethernet', rx_mbps: 1000, tx_mbps: 1000, missing: [], vpn: true, withheld: [] };
    }]
  ];
  for (const [what, change] of rows) {
    const r = variant(change), v = F.verdictOf(r);
    assert.ok(v.ok, `${what}: ${v.sentence}`);
    assert.match(v.sentence, /^האינטרנט שלך תקין: /, what);
  }
});

// Each statement the page makes of a subject (data-about, data-says) and the
// subjects a sentence reconciles (data-reconciles); and, read from the text
// alone, the pairs of statements the page must never leave standing together.
function contradictions(html) {
  const says = {}, reconciled = new Set();
  for (const m of html.matchAll(/data-about="([^"]*)" data-says="([^"]*)"/g)) {
    for (const about of m[1].split(' ')) (says[about] = says[about] || new Set()).add(m[2]);
  }
  for (const m of html.matchAll(/data-reconciles="([^"]*)"/g)) reconciled.add(m[1]);
  const out = Object.keys(says).filter((a) => says[a].size > 1 && !reconciled.has(a))
    .map((a) => `${a}: ${[...says[a]].join(' / ')}`);
  const text = html.replace(/<[^>]*>/g, '');
  const pairs = [
    ['filter', /לא זוהה סינון/, /נחסמו ע"י הסינון/],
    ['bw-cause', /ייתכן ששרת הבדיקה חסום/, /תעודת האבטחה של הסינון לא מותקנת/],
    ['responsiveness', /תגובתיות ויציבות <small>15%<\/small><\/span><span class="qv-comp-s">(?:6[5-9]|[7-9]\d|100)</,
      /class="qv-rsp-grade"[^>]*><span dir="ltr">[CDF]</]
  ];
  for (const [about, a, b] of pairs) {
    if ((a.test(text) || a.test(html)) && (b.test(text) || b.test(html)) && !reconciled.has(about)) out.push(about + ' (text)');
  }
  const total = /class="qv-gauge-num"[^>]*>(\d+)</.exec(html);
  if (total && Number(total[1]) < 45 && /<li class="qv-good"/.test(html) && !reconciled.has('overall')) out.push('overall (text)');
  if (/qv-verdict-ok/.test(html) && /qv-fix-(problem|warning)/.test(html)) out.push('a fine verdict above things to fix');
  return out;
}

// Records that bring the contradictions out, beside the lines above.
const CLASHES = [
  ['a high idle score beside a C under load', variant((r) => { r.loaded = loadedOf(130, 150); })],
  ['no decrypting filter found, sites blocked', variant((r) => { r.sites[2].blocked = true; r.sites[8].blocked = true; })],
  ['a missing certificate and a failed speed test', LINES.find((l) => l[0] === 'a filter whose root is missing')[1]],
  ['a green insight on a low score', variant((r) => {
    r.sites.forEach((s) => { s.total_ms = s.group === 'il' ? 3600 : 3900; });
    r.latency = lat(160, 30);
  })],
  ['the worked example', example()]
];

test('no page says a good and a bad thing of one subject without a sentence between them', () => {
  for (const [what, r] of LINES.concat(CLASHES)) {
    const html = QV.pageHtml(r, QV.compute(r), undefined, false);
    assert.deepEqual(contradictions(html), [], what);
  }
  // The check itself sees each clash once its reconciling sentence is gone.
  for (const [what, r] of CLASHES.slice(0, 4)) {
    const html = QV.pageHtml(r, QV.compute(r), undefined, false).replace(/ data-reconciles="[^"]*"/g, '');
    assert.notDeepEqual(contradictions(html), [], what);
  }
});

test('no score where the line was not measured: the diagnosis first, a dash, no gauge', () => {
  const missing = LINES.find((l) => l[0] === 'a filter whose root is missing')[1];
  const portal = LINES.find((l) => l[0] === 'a login portal')[1];
  for (const [what, r, verdict] of [['missing certificate', missing, 'tls-untrusted'], ['portal', portal, 'portal']]) {
    const sc = QV.compute(r), html = QV.pageHtml(r, sc, undefined, false);
    assert.ok(F.scoreWithheld(r), what);
    assert.match(html, new RegExp(`^<section class="qv-card qv-reach" data-verdict="${verdict}">`), what);
    assert.ok(!html.includes('qv-gauge-svg') && !html.includes('qv-verdict') && !html.includes('qv-why'), what);
    const first = html.slice(0, html.indexOf('</section>'));
    assert.match(first, /class="qv-reach-dash"[^>]*>–</, what);
    assert.match(first, /הדבר הראשון לעשות:/, what);
    const summary = QV.summaryText(r, sc).split('\n');
    assert.equal(summary[0], F.verdictOf(r, sc).sentence, what);
    assert.match(summary[2], /^בדיקת אינטרנט Tarsik: לא חושב ציון – /, what);
    assert.ok(!/ציוני משנה|\/100/.test(summary.join('\n')), what);
  }
  // The certificate's card names the issuer and says to install it; a known filter by name.
  const first = QV.untrustedCard(missing);
  assert.match(first, /Lab Filter Inspection CA/);
  assert.match(first, /להתקין במחשב את תעודת האבטחה של שירות הסינון/);
  const named = clone(missing);
  named.tls_untrusted.issuer = 'NetFree Ltd / NetFree Root CA';
  assert.match(QV.untrustedCard(named), /להתקין במחשב את תעודת האבטחה של נטפרי \(המנפיק: <span class="qv-iss" dir="ltr">NetFree Ltd \/ NetFree Root CA<\/span>\)/);
  const hostile = clone(missing);
  hostile.tls_untrusted.issuer = '<b>Evil</b> / "CA"';
  const card = QV.untrustedCard(hostile);
  assert.ok(card.includes('<span class="qv-iss" dir="ltr">&lt;b&gt;Evil&lt;/b&gt; / &quot;CA&quot;</span>') && !card.includes('<b>Evil'), card);
  // With the root installed the same line is scored, and its filter named.
  const installed = LINES.find((l) => l[0] === 'a filter whose root is installed, with blocked sites')[1];
  assert.ok(!F.scoreWithheld(installed));
  assert.match(QV.pageHtml(installed, QV.compute(installed), undefined, false), /^<section class="qv-card qv-verdict qv-verdict-ok"/);
  // A few certificate failures of the sites' own are no filter: scored.
  const few = clone(fibre());
  few.sites.slice(0, 3).forEach((s) => Object.assign(s, failing('tls-cert')));
  few.tls_untrusted = { issuer: 'Some CA', sites: 3, of: 14, other_name: 0 };
  assert.ok(!F.scoreWithheld(few));
  // History lists this run with its reason, not a score, and leaves it out of the chart.
  const ok1 = { version: '1.3.0', started: '2025-03-01T10:00:00+02:00', sites: [{ group: 'il', ok: true, total_ms: 300 }] };
  const ok2 = Object.assign(clone(ok1), { started: '2025-03-02T10:00:00+02:00' });
  const now = Object.assign(clone(missing), { started: '2025-03-03T10:00:00+02:00' });
  assert.match(QV.historyCard({ line: '', runs: [ok1, ok2] }, now),
    /\(הבדיקה הזו\)<\/td><td><span class="qv-tag qv-hist-reach">תעודת סינון חסרה<\/span>/);
  // The browser variant knows nothing of certificates: scored as before.
  const web = clone(missing);
  web.mode = 'web';
  assert.ok(!F.scoreWithheld(web));
});

test('sites abroad are slow only when slow for a user, not merely slower than at home', () => {
  // [il median, world median, the insight comparing the groups, a finding that one group is slow]
  const rows = [[250, 650, false, false], [300, 990, false, false], [400, 1100, true, true], [900, 1500, true, true],
    [750, 1100, false, true], [1600, 300, true, true], [700, 300, false, false]];
  const warn = (r) => QV.compute(r).insights.filter((i) => /נפתחים לאט/.test(i.s)).length;
  for (const [il, world, warned, slowGroup] of rows) {
    const r = empty();
    r.sites = ['A', 'B', 'C'].map((x) => site(x, 'il', il)).concat(['D', 'E', 'F'].map((x) => site(x, 'world', world)));
    assert.equal(warn(r), warned ? 1 : 0, `${il} / ${world}`);
    const slow = F.findings(r).filter((f) => f.about === 'sites-world' || f.about === 'sites-il');
    assert.equal(slow.some((f) => f.kind === 'warning'), slowGroup, `finding ${il} / ${world}`);
  }
});

test('lists of more than five names: the first three and the count, the whole list in the detailed report', () => {
  const r = fibre();
  for (let i = 0; i < 18; i++) r.sites.push(site('Slow' + i, 'world', 3500));
  r.sites.push(site('Gone', 'il', 0, failing('timeout')));
  const texts = QV.compute(r).insights.map((i) => i.s);
  assert.ok(texts.includes('אתרים איטיים במיוחד: Slow0, Slow1, Slow2 ועוד 15 (18 בסך הכול, הרשימה המלאה בדוח המפורט).'),
    texts.join('\n'));
  assert.ok(texts.includes('לא נפתחו – לא ענו בזמן (1): Gone.'));
  const five = fibre();
  for (let i = 0; i < 5; i++) five.sites.push(site('Slow' + i, 'world', 3500));
  assert.ok(QV.compute(five).insights.some((i) => i.s === 'אתרים איטיים במיוחד: Slow0, Slow1, Slow2, Slow3, Slow4.'));
  const html = QV.pageHtml(r, QV.compute(r), undefined, false);
  const details = html.slice(html.indexOf('<details'));
  assert.match(details, /<h3>הרשימות המלאות<\/h3>/);
  assert.ok(details.includes('<th scope="row">אתרים איטיים במיוחד (18)</th><td>' +
    Array.from({ length: 18 }, (_, i) => 'Slow' + i).join(', ') + '</td>'));
  assert.ok(!QV.pageHtml(five, QV.compute(five), undefined, false).includes('הרשימות המלאות'));
});

test('the breakdown says why the score is below the weighted mean, and only then', () => {
  assert.equal(F.breakdownLine(example()), 'הציון 63 ולא 70.4 (הממוצע המשוקלל של הרכיבים), כי החלש מבין השימושים ' +
    'האמיתיים – אתרים בינלאומיים, 45 – קובע לבדו 30% מהציון: בדיקת מהירות מהירה לא מסתירה שימוש אמיתי איטי.');
  assert.equal(QV.compute(example()).total, 63);
  // Every component alike: nothing pulls the total down.
  const even = empty();
  even.sites = [site('A', 'il', 300), site('B', 'world', 300)];
  assert.equal(F.breakdownLine(even), '');
  // Latency alone: no real-use component, no pull.
  const latOnly = empty();
  latOnly.latency = lat(20, 3);
  assert.equal(F.breakdownLine(latOnly), '');
  assert.match(QV.pageHtml(example(), QV.compute(example()), undefined, false), /<p class="qv-why">הציון <span class="qv-ltr" dir="ltr">63<\/span> ולא <span class="qv-ltr" dir="ltr">70.4<\/span>/);
});

test('an older or broken record still has a verdict', () => {
  const records = [{}, { sites: 'x', downloads: [null, 1] }, { reach: { verdict: 'bogus' } }, { loaded: { down: 7 } },
    { tls_untrusted: { issuer: 5, sites: 'x' } }, { ipv6: [], dns: { servers: [{}] }, link: { kind: 'wifi' } }];
  for (const r of records) {
    const v = F.verdictOf(r);
    assert.ok(v.sentence && v.step, JSON.stringify(r));
    assert.doesNotThrow(() => QV.pageHtml(r, QV.compute(r), undefined, false), JSON.stringify(r));
  }
});

describe('the first screen in a browser', { skip, timeout: 180000 }, () => {
  const session = useBrowser('qv-first-');
  const SCREENS = [[1440, 900], [390, 844]];
  const SHOWN = ['a clean fibre line', 'a filter whose root is missing', 'a weak Wi-Fi link on a fast line',
    'a 1 s uplink queue'];

  async function open(record, name, [width, height]) {
    const json = path.join(session.workDir, name + '.json'), html = path.join(session.workDir, name + '.html');
    fs.writeFileSync(json, JSON.stringify(record));
    execFileSync(TOOL, [json, html], { stdio: 'pipe' });
    const context = await session.browser.newContext({ viewport: { width, height }, locale: 'he-IL' });
    await context.route('**/*', (route) => (/^(file|data):/.test(route.request().url()) ? route.continue() : route.abort()));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto('file://' + html);
    await page.evaluate(() => document.fonts.ready);
    return { page, context, errors };
  }
  // The bottom of each element, in the page's own coordinates (nothing is scrolled).
  const bottom = (page, sel) => page.$eval(sel, (e) => e.getBoundingClientRect().bottom);

  for (const [width, height] of SCREENS) {
    test(`${width} × ${height}: the verdict and the first step inside the first screen`, async () => {
      for (const [what, r] of LINES.filter((l) => SHOWN.includes(l[0]))) {
        const name = what.replace(/[^a-z0-9]+/gi, '-') + '-' + width;
        const { page, context, errors } = await open(r, name, [width, height]);
        const withheld = F.scoreWithheld(r);
        const first = await page.$eval('#qv-root > section', (s) => ({ cls: s.className, text: s.innerText }));
        const v = F.verdictOf(r, QV.compute(r));
        if (withheld) {
          assert.equal(first.cls, 'qv-card qv-reach', what);
          assert.ok(await bottom(page, '.qv-reach-do') <= height, `${what}: the step below the first screen`);
        } else {
          assert.match(first.cls, /^qv-card qv-verdict/, what);
          // Each figure keeps its unit by a no-break space.
          assert.equal(first.text.split('\n')[0].replace(/\u00a0/g, ' '), v.sentence, what);
          assert.ok(first.text.replace(/\u00a0/g, ' ').includes('הדבר הראשון לעשות: ' + v.step), what);
          assert.ok(await bottom(page, '.qv-first') <= height, `${what}: the step below the first screen`);
        }
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width, `${what}: sideways scroll`);
        assert.deepEqual(errors, [], what);
        await page.screenshot({ path: path.join(ARTIFACTS, `first-${name}.png`) });
        await context.close();
      }
    });
  }

  test('accessibility scan of the new cards: nothing critical or serious beyond the fixed colours', async () => {
    // The grade colours the page must use (as in the page's own scan).
    const FIXED = ['#12805c', '#2f8f3a', '#7a9a1c', '#c98a0a', '#d2601a', '#c0392b', '#888888', '#7b8496', '#8fc0ff',
      '#ffffff'];
    const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    for (const [what, r] of LINES.filter((l) => SHOWN.includes(l[0]))) {
      const { page, context } = await open(r, 'axe-' + what.replace(/[^a-z0-9]+/gi, '-'), [390, 844]);
      await page.addScriptTag({ content: axeSource });
      const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
      const bad = [];
      for (const v of result.violations.filter((x) => x.impact === 'critical' || x.impact === 'serious')) {
        for (const node of v.nodes) {
          const fg = node.any.concat(node.all).map((c) => c.data && c.data.fgColor).find(Boolean);
          if (!(v.id === 'color-contrast' && fg && FIXED.includes(fg.toLowerCase()))) {
            bad.push(`${v.id}: ${node.target.join(' ')} ${node.failureSummary}`);
          }
        }
      }
      assert.deepEqual(bad, [], what);
      await context.close();
    }
  });

  test('the missing certificate: no score digits in the first card, the issuer and what to install', async () => {
    const r = LINES.find((l) => l[0] === 'a filter whose root is missing')[1];
    for (const screen of SCREENS) {
      const { page, context, errors } = await open(r, 'untrusted-' + screen[0], screen);
      const card = await page.$eval('#qv-root > section', (s) => ({ text: s.innerText,
        gauge: !!s.querySelector('svg'), dash: s.querySelector('.qv-reach-dash').textContent }));
      const total = QV.compute(r).total;
      assert.equal(card.dash, '–');
      assert.equal(card.gauge, false);
      assert.ok(!new RegExp(`(^|\\D)${total}(\\D|$)`).test(card.text) && !/\/ ?100|מתוך 100/.test(card.text), card.text);
      assert.match(card.text, /Lab Filter Inspection CA/);
      assert.match(card.text, /הדבר הראשון לעשות: להתקין במחשב את תעודת האבטחה/);
      assert.equal(await page.$('.qv-gauge-svg'), null, 'no gauge anywhere');
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});
