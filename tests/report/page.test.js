'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { root, srcDir, fontsDir, PLACEHOLDER, joinTemplate, fillTemplate, recordJSON } = require('./helpers/template.js');
const QV = require('../../src/report/page.js');
const { example, empty, site } = require('./helpers/records.js');

test('template: one page beginning with the doctype, the placeholder exactly once', () => {
  const t = joinTemplate();
  assert.ok(t.startsWith('<!doctype html>'));
  assert.equal(t.split(PLACEHOLDER).length, 2);
  assert.ok(!t.includes('<!--@include'), 'every include replaced');
  const frame = fs.readFileSync(path.join(srcDir, 'frame.html'), 'utf8');
  const included = [...frame.matchAll(/<!--@include ([A-Za-z0-9_./-]+)-->/g)].map((m) => m[1]);
  assert.deepEqual(included.filter((name) => !name.startsWith('js/')), ['page.css']);
  for (const name of included) {
    const text = fs.readFileSync(path.join(srcDir, name), 'utf8');
    assert.ok(!text.includes('__RESULT_JSON__'), `${name} must not hold the placeholder word`);
    assert.ok(!text.includes('__HISTORY_JSON__'), `${name} must not hold the history placeholder`);
    // Either would end the element early or start a comment inside it.
    assert.ok(!/<\/(script|style)|<!--/i.test(text), `${name} must not contain </script, </style or <!--`);
  }
  assert.equal(t.match(/<script>/g).length, 2);
});

test('template: the history element once, just before the last script', () => {
  const t = joinTemplate();
  assert.equal(t.split('__HISTORY_JSON__').length, 2);
  assert.match(t, /<\/script>\n<script type="application\/json" id="qv-history">__HISTORY_JSON__<\/script>\n<script>\nvar RESULT = "__RESULT_JSON__";\n[^<]*<\/script>\n<\/body>/);
});

test('template: the font is inside, nothing is asked from outside', () => {
  const t = joinTemplate();
  assert.ok(!/<link[^>]+stylesheet/i.test(t), 'no outside stylesheet');
  assert.ok(!/@import/.test(t), 'no @import');
  // Every url() and every src/href attribute is inside the page.
  for (const m of t.matchAll(/url\(([^)]*)\)/g)) assert.match(m[1], /^data:/, m[1].slice(0, 60));
  for (const m of t.matchAll(/\b(?:src|href)="([^"]*)"/g)) assert.match(m[1], /^(data:|#)/, m[1]);
  const faces = [...t.matchAll(/@font-face\{font-family:'Rubik';font-style:normal;font-weight:(\d+);font-display:swap;src:url\(data:font\/woff2;base64,([A-Za-z0-9+/=]+)\) format\('woff2'\);unicode-range:([^}]+)\}/g)];
  assert.deepEqual(faces.map((f) => f[1]), ['400', '500', '700', '800', '400', '500', '700', '800']);
  // Hebrew first, then Latin: the files of the package, byte for byte.
  faces.forEach((f, i) => {
    const file = path.join(fontsDir, 'rubik/files', `rubik-${i < 4 ? 'hebrew' : 'latin'}-${f[1]}-normal.woff2`);
    assert.ok(Buffer.from(f[2], 'base64').equals(fs.readFileSync(file)), file);
    assert.match(f[3], i < 4 ? /U\+0590-05FF/ : /U\+0000-00FF/);
  });
  // The font's licence: a notice in the page, the text in the repository.
  assert.match(t, /Rubik typeface: Copyright 2015 The Rubik Project Authors[^*]*SIL Open Font License, Version 1\.1/);
  assert.match(fs.readFileSync(path.join(root, 'LICENSES/OFL-1.1-Rubik.txt'), 'utf8'), /SIL OPEN FONT LICENSE Version 1\.1/);
});

// The embedded fonts are about 130 KB of it; the rest is the page's own
// markup, style and script, which grew with the diagnoses of the computer,
// its link and its VPN. The bound is there to catch a page that grows by
// accident (a font embedded twice, a record copied in), not a new rule.
test('template: a page under 300 KB', () => {
  const page = fillTemplate(joinTemplate(), example());
  const size = Buffer.byteLength(page);
  assert.ok(size < 300 * 1024, `${size} bytes`);
});

test("the header's telephone number is in the frame itself, the same as the footer's", () => {
  const frame = fs.readFileSync(path.join(srcDir, 'frame.html'), 'utf8');
  assert.ok(frame.includes(`<span class="qv-phone" dir="ltr">${QV.MAKER.phone}</span>`), 'the frame carries the number');
});

test('loading the module touches neither window nor document', () => {
  // The page's first script, as the build joins it.
  const code = /<script>\n([\s\S]*?)<\/script>/.exec(joinTemplate())[1];
  const trap = new Proxy({}, { get(_, k) { throw new Error('touched ' + String(k)); } });
  const sandbox = {};
  Object.defineProperty(sandbox, 'window', { get() { throw new Error('window read at load'); } });
  Object.defineProperty(sandbox, 'document', { get() { throw new Error('document read at load'); } });
  sandbox.navigator = trap;
  vm.runInNewContext(code, sandbox);
  assert.equal(typeof sandbox.QV.compute, 'function');
  assert.equal(sandbox.QV.compute(example()).total, 63);
});

test('only the render module reaches for the document or the window', () => {
  const dir = path.join(srcDir, 'js');
  for (const name of fs.readdirSync(dir).filter((f) => f !== 'render.js')) {
    const code = fs.readFileSync(path.join(dir, name), 'utf8').replace(/\/\/.*$/gm, '');
    assert.ok(!/\b(document|window|ownerDocument|defaultView|querySelector(All)?|innerHTML|addEventListener)\b/.test(code),
      `js/${name} touches the page`);
  }
});

test('esc replaces the four characters and nothing else', () => {
  const rows = [[null, ''], [undefined, ''], [0, '0'], [false, 'false'], ['a&b<c>"d\'e', 'a&amp;b&lt;c&gt;&quot;d\'e'],
    ['&amp;', '&amp;amp;'], ['שלום', 'שלום']];
  for (const [v, want] of rows) assert.equal(QV.esc(v), want, String(v));
});

test('gauge: accessible name, dash array and offsets written with one decimal', () => {
  for (const [score, offset] of [[0, '270.2'], [63, '100.0'], [100, '0.0'], [50, '135.1']]) {
    const svg = QV.gauge(score, '#123456');
    assert.ok(svg.includes('viewBox="0 0 200 118"'));
    assert.ok(svg.includes(`aria-label="ציון ${score} מתוך 100"`), svg);
    assert.ok(svg.includes('stroke-dasharray="270.2"'));
    assert.ok(svg.includes(`stroke-dashoffset="${offset}"`), `${score}: ${svg}`);
    assert.equal((svg.match(/d="M14 104 A86 86 0 0 1 186 104"/g) || []).length, 2);
  }
});

test('status cell: first match wins', () => {
  const rows = [
    [{ blocked: true, skipped: true, ok: false }, 'info', 'נחסם בסינון'],
    [{ skipped: true, ok: false }, 'info', 'לא נמדד בדפדפן'],
    [{ ok: false, err: 'tls-cert' }, 'bad', 'נכשל</span> (<span class="qv-cause" data-kind="tls-cert">תעודת האבטחה לא מהימנה' +
      '</span>)<small class="qv-err" dir="ltr" title="tls-cert">tls-cert</small>'],
    [{ ok: false, err: '<x>' }, 'bad', 'נכשל</span> (<span class="qv-cause" data-kind="other">תקלה אחרת</span>)' +
      '<small class="qv-err" dir="ltr" title="&lt;x&gt;">&lt;x&gt;</small>'],
    [{ ok: false }, 'bad', 'נכשל</span>'],
    [{ ok: true }, 'good', 'תקין']
  ];
  for (const [e, kind, text] of rows) {
    const html = QV.statusCell(e);
    assert.ok(html.includes('qv-tag-' + kind) && html.includes(text), html);
  }
  assert.ok(QV.statusCell({ ok: false }).endsWith('נכשל</span>'), 'no brackets without an error label');
});

test('sites table: columns by mode, colours of the last cell, no table for an empty group', () => {
  const r = { sites: [site('Fast', 'il', 300), site('Blk', 'il', 300, { blocked: true }), site('Bad', 'il', 900, { ok: false })] };
  const exe = QV.sitesTable(r, 'il', false);
  const heads = (html) => [...html.matchAll(/<th scope="col">([^<]*)<\/th>/g)].map((m) => m[1]);
  assert.deepEqual(heads(exe), ['אתר', 'מצב', 'DNS', 'חיבור', 'הצפנה', 'בייט ראשון', 'הדף הגיע']);
  assert.deepEqual(heads(QV.sitesTable(r, 'il', true)), ['אתר', 'מצב', 'זמן תגובה']);
  assert.ok(exe.includes('<b style="color:#12805c">300</b>'), 'ok site in its grade colour');
  assert.ok(exe.includes('<b style="color:#888">300</b>'), 'blocked site greyed');
  assert.ok(exe.includes('<b style="color:#888">–</b>'), 'failed site shows a dash');
  assert.ok(exe.includes('כל הזמנים באלפיות שנייה.'));
  assert.equal(QV.sitesTable(r, 'world', false), '');
});

test('summary text: the verdict and the first step, then three lines for the worked example', () => {
  const r = example();
  assert.equal(QV.summaryText(r, QV.compute(r)), [
    'האינטרנט שלך עובד, אבל אתרים בחו"ל נפתחים לאט: בדרך כלל 1.10 שניות, כשאתר מהיר מגיע בפחות משנייה.',
    'הדבר הראשון לעשות: להריץ את הבדיקה שוב בשעה אחרת; אם זה חוזר, לפנות לספק עם הדוח הזה.',
    'ציון אינטרנט Tarsik: 63/100 (בינוני) | הורדה גולמית 100 Mbps | העלאה 20 Mbps | הורדות אמיתיות 50 Mbps | אתרים בארץ 0.75 שנ\' | אתרים בחו"ל 1.10 שנ\' | תגובה 25ms',
    'ספק: בזק בינלאומי | חיבור: קווי: סיבים אופטיים | סינון: לא זוהה | IP: 85.130.10.20',
    'ציוני משנה: הורדות אמיתיות 73, אתרים ישראליים 64, אתרים בינלאומיים 45, רוחב פס גולמי 85, תגובתיות ויציבות 86, ניצול הקו בפועל 77'
  ].join('\n'));
});

test('summary text without a net part puts a detected filter on line 1', () => {
  const cases = [['Rimon', 'סינון: Rimon'], ['', 'סינון: זוהה']];
  for (const [name, part] of cases) {
    const r = empty();
    delete r.net;
    r.env.filter = { detected: true, name, issuer: 'CN=x' };
    const lines = QV.summaryText(r, QV.compute(r)).split('\n').slice(2);
    assert.deepEqual(lines, ['ציון אינטרנט Tarsik: 0/100 (גרוע) | ' + part, 'ציוני משנה: ']);
  }
  const r = empty();
  const lines = QV.summaryText(r, QV.compute(r)).split('\n');
  assert.equal(lines.length, 5);
  assert.equal(lines[3], 'ספק: לא זוהה | חיבור: לא ניתן לקבוע | סינון: לא זוהה');
});
