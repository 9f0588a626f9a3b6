'use strict';
// Earlier tests of this computer: what the page reads from its history
// element, the points it draws and lists for them, their time line and the
// runs of another line.
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const fs = require('node:fs');
const path = require('node:path');
const { example, empty, clone } = require('./helpers/records.js');

const fixture = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', name), 'utf8'));

// An earlier run as the program embeds it: the fields that name a person or
// a place are gone.
function earlier(i, change) {
  const r = example();
  r.started = new Date(Date.UTC(2025, 0, 1 + i, 9, 30)).toISOString().replace('.000Z', 'Z');
  for (const k of ['ip', 'ip4', 'ptr', 'whois', 'netfree_isp']) delete r.net[k];
  delete r.env.host;
  delete r.env.proxy;
  if (change) change(r, i);
  return r;
}
const series = (n, change) => Array.from({ length: n }, (_, i) => earlier(i, change));

test('the history element: anything but runs with a version and a real start time is no history', () => {
  const one = earlier(0);
  const bad = (change) => { const r = earlier(1); change(r); return r; };
  const rows = [
    ['placeholder left in place', '__HISTORY_JSON__', 0],
    ['empty array', '[]', 0],
    ['blank', '', 0],
    ['invalid JSON', '[{"a":', 0],
    ['an object', JSON.stringify(one), 0],
    ['a string', '"x"', 0],
    ['null', 'null', 0],
    ['entries that are no records are dropped', JSON.stringify([1, null, 'x', [one], one]), 1],
    ['escaped text as the program writes it', JSON.stringify([one]).replace(/</g, '\\u003c'), 1],
    ['more than 20: the newest 20', JSON.stringify(series(23)), 20],
    ['the program\'s form', JSON.stringify({ line: 'ab12cd34', runs: [one, earlier(1)] }), 2],
    ['the program\'s form, runs not a list', JSON.stringify({ line: 'ab12cd34', runs: {} }), 0],
    ['a start time alone is no run', JSON.stringify([{ started: one.started }]), 0],
    ['no version', JSON.stringify([bad((r) => delete r.version)]), 0],
    ['an empty version', JSON.stringify([bad((r) => { r.version = ''; })]), 0],
    ['a version that is no text', JSON.stringify([bad((r) => { r.version = 1.3; })]), 0],
    ['no offset', JSON.stringify([bad((r) => { r.started = '2025-01-02T09:30:00'; })]), 0],
    ['hour 25', JSON.stringify([bad((r) => { r.started = '2025-01-02T25:30:00Z'; })]), 0],
    ['30 February', JSON.stringify([bad((r) => { r.started = '2025-02-30T09:30:00+02:00'; })]), 0],
    ['minutes only, with an offset', JSON.stringify([bad((r) => { r.started = '2025-01-02T09:30-05:00'; })]), 1]
  ];
  for (const [name, text, n] of rows) {
    assert.equal(QV.parseHistory(text).length, n, name);
    assert.equal(QV.readHistory({ textContent: text }).runs.length, n, `${name} (element)`);
  }
  assert.deepEqual(QV.readHistory(null), { line: '', runs: [] }, 'no element: an older page');
  assert.deepEqual(QV.readHistory({}), { line: '', runs: [] });
  const hostile = { get textContent() { throw new Error('boom'); } };
  assert.deepEqual(QV.readHistory(hostile), { line: '', runs: [] }, 'an element that throws');
  assert.equal(QV.parseHistory(JSON.stringify(series(23)))[0].started, earlier(3).started, 'oldest of the newest 20 first');
  assert.equal(QV.historyData('{"line":"ab12cd34","runs":[]}').line, 'ab12cd34');
});

// The program embeds a projection of each earlier run; the score the page
// gives it must be the score of the whole record. The projections are the
// program's own (a C++ test holds them to it).
test('an earlier run scores from its projection exactly as from its whole record', () => {
  const records = fixture('history-records.json');
  const projections = fixture('history-projections.json');
  assert.equal(projections.length, records.length);
  const now = example();
  records.forEach((rec, i) => {
    const whole = QV.compute(rec), part = QV.compute(projections[i]);
    assert.equal(part.total, whole.total, `record ${i}: score`);
    assert.deepEqual(part.comps.map((c) => c.score), whole.comps.map((c) => c.score), `record ${i}: components`);
    const [fromWhole] = QV.historySeries([rec], now);
    const [fromPart] = QV.historySeries({ line: '', runs: [projections[i]] }, now);
    assert.deepEqual(fromPart, fromWhole, `record ${i}: the point`);
    assert.ok(JSON.stringify(projections[i]).length < JSON.stringify(rec).length / 2 || rec.sites.length < 10, `record ${i}: small`);
  });
  assert.ok(new Set(records.map((r) => QV.compute(r).total)).size >= 3, 'the table holds different scores');
});

test('points for 1, 2 and 20 earlier runs: scored like the report, this run last', () => {
  const vary = (r, i) => {
    r.bandwidth.down.mbps = 50 + 10 * i;
    r.latency.median_ms = 20 + i;
    if (i === 1) r.bandwidth.up.ok = false;
    if (i === 2) r.latency.ok = false;
    if (i === 3) r.downloads = [];
  };
  const now = example();
  for (const n of [1, 2, 20]) {
    const hist = series(n, vary);
    const pts = QV.historySeries(JSON.stringify(hist), now);
    assert.equal(pts.length, n + 1, `${n}`);
    assert.deepEqual(pts.map((p) => p.current), Array(n).fill(false).concat([true]), `${n}`);
    hist.forEach((rec, i) => {
      assert.equal(pts[i].score, QV.compute(rec).total, `${n}: score ${i}`);
      assert.equal(pts[i].down, 50 + 10 * i, `${n}: download ${i}`);
      assert.equal(pts[i].up, i === 1 ? null : 20, `${n}: upload ${i}`);
      assert.equal(pts[i].lat, i === 2 ? null : 20 + i, `${n}: latency ${i}`);
      assert.equal(pts[i].when.toISOString(), new Date(rec.started).toISOString(), `${n}: date ${i}`);
    });
    assert.deepEqual(pts[n], { when: new Date(now.started), score: 63, down: 100, up: 20, lat: 25, loaded: null, current: true, other: false });
    if (n >= 4) assert.notEqual(pts[3].score, pts[0].score, 'a run without downloads scores differently');
  }
});

test('a run dated after this one is left off the time line; this run needs no start time', () => {
  const now = example();
  const ahead = earlier(0, (r) => { r.started = '2031-05-05T10:00:00+03:00'; });
  const pts = QV.historySeries([ahead, earlier(1)], now);
  assert.deepEqual(pts.map((p) => p.when && p.when.toISOString()), [earlier(1).started.replace('Z', '.000Z'), new Date(now.started).toISOString()]);
  const noTime = example();
  noTime.started = 'yesterday';
  const both = QV.historySeries([ahead, earlier(1)], noTime);
  assert.equal(both.length, 3, 'without a time of its own nothing is ahead of it');
  assert.equal(both[2].when, null);
  assert.ok(QV.historyCard([earlier(1)], noTime).includes('<svg '), 'still drawn');
});

test('the card: none without earlier runs, else chart and table with one row per run', () => {
  const now = example();
  for (const h of [undefined, null, '[]', [], '__HISTORY_JSON__', '{}', { line: 'x', runs: [] }]) {
    assert.equal(QV.historyCard(h, now), '', JSON.stringify(h));
  }
  for (const n of [1, 2, 20]) {
    const html = QV.historyCard(series(n), now);
    assert.ok(html.includes('<h2>בדיקות קודמות</h2>'), `${n}`);
    assert.equal((html.match(/<svg /g) || []).length, 1, `${n}: one chart`);
    assert.equal((html.match(/<tbody>/g) || []).length, 1, `${n}: one table`);
    assert.equal(html.split('<tbody>')[1].match(/<tr>/g).length, n + 1, `${n}: a row per run and this one`);
    // One line per figure, and a dot per run in each.
    assert.equal((html.match(/<circle /g) || []).length, 4 * (n + 1), `${n}: dots`);
    assert.ok(html.includes('aria-label="גרף ציון, הורדה גולמית, העלאה, זמן תגובה לאורך הזמן ב-' + (n + 1) + ' הבדיקות האחרונות'), `${n}`);
    assert.ok(!html.includes(OTHER), `${n}: one line throughout`);
  }
  // Texts from the record never become markup.
  const h = series(1);
  h[0].version = '<img src=x onerror=alert(1)>';
  h[0].line = '"><img src=x>';
  assert.ok(!QV.historyCard({ line: '<b>', runs: h }, now).includes('<img'));
});

test('a figure no run measured has no panel and no column', () => {
  const now = example();
  now.bandwidth.up = { ok: false, mbps: 0, bytes: 0, streams: 3, url: '', err: 'timeout' };
  const h = series(3, (r) => { r.bandwidth.up.ok = false; });
  const html = QV.historyCard(h, now);
  assert.ok(!html.includes('העלאה (Mbps)'), 'no upload panel nor column');
  assert.equal((html.match(/<circle /g) || []).length, 3 * 4);
  h[1].bandwidth.up.ok = true;
  assert.ok(QV.historyCard(h, now).includes('העלאה (Mbps)</th>'), 'one run measured it');
});

const OTHER = 'קו אחר';

test('runs on another line are marked and kept out of the trend line', () => {
  const now = example();
  const h = series(5, (r, i) => { r.line = i === 1 || i === 3 ? 'ffff0000' : 'aaaa1111'; });
  const pts = QV.historySeries({ line: 'aaaa1111', runs: h }, now);
  assert.deepEqual(pts.map((p) => p.other), [false, true, false, true, false, false]);
  const html = QV.historyCard({ line: 'aaaa1111', runs: h }, now);
  // Each panel's path joins the four runs of this line (three earlier and this one).
  const paths = html.match(/<path d="[^"]*"/g);
  assert.equal(paths.length, 4);
  for (const p of paths) assert.equal((p.match(/[ML]/g) || []).length, 4, p);
  assert.equal((html.match(/class="qv-hc-other"/g) || []).length, 2 * 4, 'hollow dots in each panel');
  const rows = html.split('<tbody>')[1].split('<tr>').slice(1);
  assert.deepEqual(rows.map((r) => r.includes(OTHER)), [false, false, true, false, true, false], 'newest row first');
  assert.ok(html.includes('מסומנות &quot;' + OTHER + '&quot;'), 'the note says what the mark means');
  // Without this run's tag, or a run's, nothing can be told apart.
  for (const [name, history] of [['no tag of this run', { line: '', runs: h }], ['an older program\'s array', h],
    ['runs without tags', { line: 'aaaa1111', runs: series(5) }]]) {
    assert.ok(QV.historySeries(history, now).every((p) => !p.other), name);
    assert.ok(!QV.historyCard(history, now).includes(OTHER), name);
  }
});

test('the x-axis is time, and a date of another year carries the year', () => {
  const now = example(); // 2 March 2025
  const at = (iso) => earlier(0, (r) => { r.started = iso; });
  const h = [at('2024-12-20T10:00:00+02:00'), at('2025-02-28T10:00:00+02:00'), at('2025-03-01T14:05:09+02:00')];
  const html = QV.historyCard(h, now);
  const svg = html.slice(html.indexOf('<svg '), html.indexOf('</svg>'));
  const xs = (svg.split('</g>')[0].match(/<circle cx="([\d.]+)"/g) || []).map((c) => +c.match(/[\d.]+/)[0]);
  assert.equal(xs.length, 4);
  // Spaced by time, not by index: 70 days, then 1 day, then 1 day.
  const gap = (i) => xs[i + 1] - xs[i];
  assert.ok(gap(0) > 30 * gap(2), JSON.stringify(xs));
  assert.ok(Math.abs(gap(1) - gap(2)) < 1.5, JSON.stringify(xs));
  const axisLabels = (text) => [...text.matchAll(/class="qv-hc-a qv-hc-x"[^>]*>([^<]*)</g)].map((m) => m[1]);
  const labels = axisLabels(svg);
  assert.equal(labels.length, 5);
  assert.ok(/^\d+\.12\.2024$/.test(labels[0]), labels[0]);
  assert.ok(/^\d+\.3$/.test(labels[4]), labels[4]);
  // The table too: the December run carries its year, this year's runs do not.
  const rows = html.split('<tbody>')[1].split('<tr>').slice(1);
  assert.ok(/<td>\d+\.12\.2024 \d\d:\d\d<\/td>/.test(rows[3]), rows[3]);
  assert.ok(/<td>1\.3 \d\d:\d\d<\/td>/.test(rows[1]), rows[1]);
  // Within two days the axis gives times of day.
  const close = QV.historyCard([at('2025-03-02T08:00:00+02:00')], now);
  const closeLabels = axisLabels(close);
  assert.ok(closeLabels.every((l) => /^2\.3 \d\d:\d\d$/.test(l)), JSON.stringify(closeLabels));
  assert.deepEqual([QV.dateLabel(new Date(2025, 11, 20), 2026), QV.dateLabel(new Date(2026, 0, 3), 2026), QV.dateLabel(null, 2026)],
    ['20.12.2025', '3.1', '']);
});

test('one outlier does not set a panel\'s scale; the rule in a table', () => {
  const rows = [
    ['nothing measured', [null, null], 0],
    ['one run', [40], 40],
    ['two runs: no outlier can be told', [10, 100], 100],
    ['one far above the rest', [10, 12, null, 100, 11], 12],
    ['just twice: no outlier', [10, 20, 40], 40],
    ['two high ones are a pattern', [10, 100, 100], 100]
  ];
  for (const [name, vals, want] of rows) assert.equal(QV.scaleMax(vals), want, name);
  const now = example();
  const h = series(4, (r, i) => { r.bandwidth.down.mbps = i === 2 ? 900 : 90 + i; });
  const html = QV.historyCard(h, now);
  assert.ok(html.includes('>100</text>'), 'the download panel tops at 100, not 1000');
  assert.ok(!html.includes('>1000</text>'));
  assert.equal((html.match(/qv-hc-clip/g) || []).length, 1, 'the outlier is drawn clipped');
  assert.ok(html.includes('<td>900</td>'), 'its value is in the table');
});

test('latency under load: a fifth panel and column once some run measured it', () => {
  const loaded = (down, up) => ({
    down: { ok: down !== null, url: 'x', samples: [], median_ms: down || 0, jitter_ms: 0, lost: 0 },
    up: { ok: up !== null, url: 'x', samples: [], median_ms: up || 0, jitter_ms: 0, lost: 0 }
  });
  const rows = [
    // [earlier runs' loaded, this run's loaded, panels, worse way per point (oldest first)]
    ['no run measured it: as before', [undefined, undefined], undefined, 4, [null, null, null]],
    ['only this run', [undefined, undefined], loaded(80, 240), 5, [null, null, 240]],
    ['only an earlier run, one way', [loaded(null, 95), undefined], undefined, 5, [95, null, null]],
    ['both ways failed everywhere', [loaded(null, null)], loaded(null, null), 4, [null, null]]
  ];
  for (const [name, before, current, panels, worst] of rows) {
    const h = before.map((l, i) => earlier(i, (r) => { if (l) r.loaded = l; }));
    const now = example();
    if (current) now.loaded = current;
    assert.deepEqual(QV.historySeries(h, now).map((p) => p.loaded), worst, name);
    const html = QV.historyCard(h, now);
    assert.equal((html.match(/<circle /g) || []).length,
      4 * worst.length + worst.filter((v) => v !== null).length, `${name}: dots`);
    assert.equal(html.includes('זמן תגובה בעומס (ms)</th>'), panels === 5, `${name}: column`);
    assert.equal(html.includes('זמן תגובה בעומס (ms): '), panels === 5, `${name}: panel`);
  }
});

test('the note names this test\'s row by its mark, not by where it stands', () => {
  // The table lists the newest first, the chart puts it at the right, and a
  // phone shows only the table: "at the end" would be true of one of them.
  const html = QV.historyCard(series(3), example());
  const note = /<p class="qv-note"[^>]*>([\s\S]*?)<\/p>/.exec(html)[1];
  assert.ok(note.includes('מסומנת &quot;(הבדיקה הזו)&quot;'), note);
  assert.ok(!/בסוף|בהתחלה|ראשונה|אחרונה/.test(note), note);
  const rows = html.split('<tbody>')[1].split('<tr>').slice(1);
  assert.ok(rows[0].startsWith('<td>(הבדיקה הזו)</td>'), rows[0]);
  assert.equal(rows.filter((r) => r.includes('(הבדיקה הזו)')).length, 1);
});
