'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { example, empty, site, download } = require('./helpers/records.js');

const texts = (r) => QV.compute(r).insights;
const find = (list, start) => list.filter((i) => i.s.startsWith(start));

const NO_FILTER = 'לא זוהה סינון מפענח (ייתכן קו פתוח, או סינון ברמת הספק / DNS שאינו מחליף תעודות).';
const RAW_FAILED = 'בדיקת רוחב הפס הגולמי נכשלה (ייתכן ששרת הבדיקה חסום) – הציון חושב בלעדיה.';

test('worked example yields its insights in rule order', () => {
  assert.deepEqual(texts(example()), [
    { t: 'info', s: NO_FILTER },
    { t: 'good', s: 'ההורדות האמיתיות (50 Mbps) קרובות למה שבדיקת המהירות מראה (100 Mbps).' },
    { t: 'bad', s: 'לא נפתחו בזמן: Reddit.' },
    { t: 'info', s: 'נחסמו ע"י הסינון (לא נכללו בציון): Game Demo.' }
  ]);
});

test('filter insight: named, unnamed, none, and none in mode "web"', () => {
  const rows = [
    [{ detected: true, name: 'NetFree', issuer: 'x' }, 'exe',
      { t: 'info', s: 'זוהה סינון מפענח בקו: NetFree. כל התעבורה עוברת דרך שרתי הסינון, והציון משקף את החוויה דרכם.' }],
    [{ detected: true, name: '', issuer: 'x' }, 'web',
      { t: 'info', s: 'זוהה סינון מפענח בקו. כל התעבורה עוברת דרך שרתי הסינון, והציון משקף את החוויה דרכם.' }],
    [{ detected: false, name: '', issuer: '' }, 'android', { t: 'info', s: NO_FILTER }],
    [{ detected: false, name: '', issuer: '' }, 'web', undefined]
  ];
  for (const [filter, mode, want] of rows) {
    const r = empty();
    r.mode = mode;
    r.env.filter = filter;
    assert.deepEqual(texts(r)[0].s === RAW_FAILED ? undefined : texts(r)[0], want, `${mode} ${JSON.stringify(filter)}`);
  }
});

test('real downloads against the speed test', () => {
  const withRates = (raw, reals) => {
    const r = empty();
    r.bandwidth.down = { ok: true, mbps: raw, bytes: 1, streams: 4, url: '' };
    r.downloads = reals.map((m, i) => download('D' + i, m));
    return texts(r)[1];
  };
  assert.deepEqual(withRates(300, [200]),
    { t: 'good', s: 'ההורדות האמיתיות מהירות (200 Mbps) – הקו מנוצל היטב גם מול שרתים אמיתיים.' });
  assert.deepEqual(withRates(100, [40]), { t: 'bad', s: 'בדיקת המהירות מראה 100 Mbps, אבל בהורדות אמיתיות מתקבלים בפועל רק כ-40 Mbps. זה הפער שבדיקת מהירות רגילה לא מראה.' });
  assert.deepEqual(withRates(80.44, [60.06]),
    { t: 'good', s: 'ההורדות האמיתיות (60.1 Mbps) קרובות למה שבדיקת המהירות מראה (80.4 Mbps).' });
  // Ratio exactly 0.5 is not below it.
  assert.equal(withRates(100, [50]).t, 'good');
});

test('Israel against abroad', () => {
  const medians = (il, world) => {
    const r = empty();
    r.sites = [site('A', 'il', il), site('B', 'world', world)];
    return find(texts(r), 'אתרים ב');
  };
  assert.deepEqual(medians(900, 1500), [{ t: 'warn', s: 'אתרים בחו"ל נפתחים לאט משמעותית מאתרים בארץ (1.50 מול 0.90 שניות).' }]);
  assert.deepEqual(medians(1500, 900), [{ t: 'warn', s: 'אתרים בארץ נפתחים לאט מאתרים בחו"ל (1.50 מול 0.90 שניות).' }]);
  assert.deepEqual(medians(300, 590), [], 'ratio above 1.6 but difference not above 300');
  assert.deepEqual(medians(1000, 1500), [], 'difference above 300 but ratio not above 1.6');
});

test('server wait needs five values with a median above 800 ms', () => {
  const waits = (count, ttfb) => {
    const r = empty();
    r.sites = Array.from({ length: count }, (_, i) =>
      site('S' + i, 'il', ttfb + 200, { dns_ms: 10, tcp_ms: 20, tls_ms: 30, ttfb_ms: ttfb }));
    return find(texts(r), 'זמן ההמתנה');
  };
  assert.deepEqual(waits(4, 2060), []);
  assert.deepEqual(waits(5, 2060), [{ t: 'bad', s: 'זמן ההמתנה לתשובה מהשרת (אחרי שהחיבור כבר נוצר) גבוה: כ-2.00 שניות. זה אופייני לעומס על שרתי סינון.' }]);
  assert.deepEqual(waits(5, 860), [], 'median exactly 800 is not above it');
  // Blocked or failed sites and a ttfb of 0 give no value.
  const r = empty();
  r.sites = [0, 1, 2, 3].map((i) => site('S' + i, 'il', 3000, { ttfb_ms: 2000 }))
    .concat([site('B', 'il', 3000, { ttfb_ms: 2000, blocked: true }), site('F', 'il', 0, { ttfb_ms: 2000, ok: false }),
      site('Z', 'il', 3000, { ttfb_ms: 0, dns_ms: 0, tcp_ms: 0, tls_ms: 0 })]);
  assert.deepEqual(find(texts(r), 'זמן ההמתנה'), []);
});

test('latency warnings at the thresholds', () => {
  const lat = (median, jitter) => {
    const r = empty();
    r.latency = { ok: true, url: '', samples: [], median_ms: median, jitter_ms: jitter, lost: 0 };
    return find(texts(r), 'זמן התגובה');
  };
  assert.deepEqual(lat(150, 40), []);
  assert.deepEqual(lat(150.4, 40.5), [
    { t: 'warn', s: 'זמן התגובה גבוה (150 אלפיות שנייה) – הגלישה תרגיש "כבדה" גם כשהמהירות גבוהה.' },
    { t: 'warn', s: 'זמן התגובה לא יציב (תנודות של 41 אלפיות שנייה) – עלול להפריע בשיחות וידאו ושליטה מרחוק.' }
  ]);
});

test('name lists: slow, failed, blocked (sites before downloads), failed downloads, raw failed', () => {
  const r = empty();
  r.sites = [
    site('Slow1', 'il', 3000.1), site('Fine', 'il', 3000), site('Slow2', 'other', 5000),
    site('Down', 'il', 0, { ok: false, err: 'dns' }), site('Skip', 'world', 0, { ok: false, skipped: true }),
    site('BlockedSite', 'il', 4000, { blocked: true })
  ];
  r.downloads = [download('BlockedDl', 0, { ok: false, blocked: true }), download('BadDl', 0, { ok: false }), download('Good', 30)];
  const list = texts(r);
  assert.deepEqual(list.slice(1), [
    { t: 'warn', s: 'אתרים איטיים במיוחד: Slow1, Slow2.' },
    { t: 'bad', s: 'לא נפתחו בזמן: Down.' },
    { t: 'info', s: 'נחסמו ע"י הסינון (לא נכללו בציון): BlockedSite, BlockedDl.' },
    { t: 'bad', s: 'הורדות שנכשלו: BadDl.' },
    { t: 'warn', s: RAW_FAILED }
  ]);
});

test('figures in insight texts: set left to right after Hebrew, punctuation and names left where written', () => {
  // One unit each: a figure with a no-break space before its unit, a name as it is.
  const L = (s) => `<span class="qv-ltr" dir="ltr">${s.replace(' ', '\u00a0')}</span>`;
  const N = (s) => `<span class="qv-name" dir="ltr">${s}</span>`;
  const rows = [
    ['a rate and its unit after Hebrew', 'מראה 100 Mbps, אבל רק כ-40.5 Mbps.', `מראה ${L('100 Mbps')}, אבל רק כ-${L('40.5 Mbps')}.`],
    ['seconds with the comma and dot after them outside', '(1.50 מול 0.90 שניות).', `(${L('1.50')} מול ${L('0.90')} שניות).`],
    ['a number ending a sentence keeps its dot outside', 'תנודות של 41.', `תנודות של ${L('41')}.`],
    ['thousands stay one figure', 'בערך 1,200 אלפיות', `בערך ${L('1,200')} אלפיות`],
    ['a Hebrew name with a digit', 'לא נפתחו בזמן: יד2, ynet.', 'לא נפתחו בזמן: יד2, ynet.'],
    ['a Hebrew name with a digit then punctuation', 'אתרים איטיים במיוחד: יד2.', 'אתרים איטיים במיוחד: יד2.'],
    ['Latin names with digits', 'הורדות שנכשלו: Office365, Windows 11, 7-Zip.', 'הורדות שנכשלו: Office365, Windows 11, 7-Zip.'],
    ['a standalone number after Latin text', 'זוהה סינון מפענח בקו: Filter 2. כל', 'זוהה סינון מפענח בקו: Filter 2. כל'],
    ['text is escaped, quotes and all', 'בחו"ל 5 <b>', `בחו&quot;ל ${L('5')} &lt;b&gt;`],
    ['a number right after an escaped character is not taken for Latin', '"3 שניות', `&quot;${L('3')} שניות`],
    ['a signal with its minus sign and unit', 'חלש (\u221276 dBm), ולכן', `חלש (${L('\u221276 dBm')}), ולכן`],
    ['no figures', 'אין מספרים כאן', 'אין מספרים כאן'],
    ['a percentage keeps its sign with it', 'מאבד חבילות: 1.8% מהנתונים', `מאבד חבילות: ${L('1.8%')} מהנתונים`],
    ['an ASCII minus after a space is the figure\'s', 'שינוי של -5 ms מול +3%', `שינוי של ${L('-5 ms')} מול ${L('+3%')}`],
    ['a hyphen after a Hebrew letter is the prefix, not a minus', 'ירד ל-3 שניות ב-2 ms', `ירד ל-${L('3')} שניות ב-${L('2 ms')}`],
    ['a range: the second figure has no minus', 'בין 2-3 שניות', `בין ${L('2')}-${L('3')} שניות`],
    ['a figure after a Latin label and its colon is the label\'s value', 'DNS: 14 ms (מהיר: 1.1.1.1, 9 ms)',
      `DNS: ${L('14 ms')} (מהיר: ${N('1.1.1.1')}, ${L('9 ms')})`],
    ['a host name with a hyphen after the Hebrew prefix', 'התחברו ב-wifi.hotel-example.co.il, ואז',
      `התחברו ב-${N('wifi.hotel-example.co.il')}, ואז`],
    ['an IPv6 address, a port and a URL', 'השרת (2606:4700:4700::1111) ו-proxy.example:3128 ב-https://a.example/x.',
      `השרת (${N('2606:4700:4700::1111')}) ו-${N('proxy.example:3128')} ב-${N('https://a.example/x')}.`],
    ['an address with a port', 'דרך 10.0.0.1:8080 בלבד', `דרך ${N('10.0.0.1:8080')} בלבד`],
    ['a time of day is one figure', 'בשעה 10:30 בבוקר', `בשעה ${L('10:30')} בבוקר`],
    ['no host out of a name\'s initials, a version or a dotted word', 'R.L אינטרנט, TLS 1.0/1.1, 802.11n',
      'R.L אינטרנט, TLS 1.0/1.1, 802.11n'],
    ['an e-mail address is not a host name after its @', 'כתבו ל-a@b.example', 'כתבו ל-a@b.example']
  ];
  for (const [name, text, want] of rows) assert.equal(QV.figs(text), want, name);
});
