'use strict';
// Earlier tests of this computer: what the page reads from its history
// element, and the points it draws and lists for them.
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { example, empty, clone } = require('./helpers/records.js');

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

test('the history element: anything but an array of records is no history', () => {
  const one = earlier(0);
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
    ['more than 20: the newest 20', JSON.stringify(series(23)), 20]
  ];
  for (const [name, text, n] of rows) {
    assert.equal(QV.parseHistory(text).length, n, name);
    assert.equal(QV.readHistory({ textContent: text }).length, n, `${name} (element)`);
  }
  assert.deepEqual(QV.readHistory(null), [], 'no element: an older page');
  assert.deepEqual(QV.readHistory({}), []);
  const hostile = { get textContent() { throw new Error('boom'); } };
  assert.deepEqual(QV.readHistory(hostile), [], 'an element that throws');
  assert.equal(QV.parseHistory(JSON.stringify(series(23)))[0].started, earlier(3).started, 'oldest of the newest 20 first');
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
    assert.deepEqual(pts[n], { when: new Date(now.started), score: 63, down: 100, up: 20, lat: 25, loaded: null, current: true });
    if (n >= 4) assert.notEqual(pts[3].score, pts[0].score, 'a run without downloads scores differently');
  }
});

test('a run whose start time or figures are missing still gives a point', () => {
  const bad = clone(empty());
  bad.started = 'yesterday';
  bad.bandwidth = null;
  const [p] = QV.historySeries([bad, { }], empty());
  assert.deepEqual(p, { when: null, score: 0, down: null, up: null, lat: null, loaded: null, current: false });
});

test('the card: none without earlier runs, else chart and table with one row per run', () => {
  const now = example();
  for (const h of [undefined, null, '[]', [], '__HISTORY_JSON__', '{}']) assert.equal(QV.historyCard(h, now), '', String(h));
  for (const n of [1, 2, 20]) {
    const html = QV.historyCard(series(n), now);
    assert.ok(html.includes('<h2>בדיקות קודמות</h2>'), `${n}`);
    assert.equal((html.match(/<svg /g) || []).length, 1, `${n}: one chart`);
    assert.equal((html.match(/<tbody>/g) || []).length, 1, `${n}: one table`);
    assert.equal(html.split('<tbody>')[1].match(/<tr>/g).length, n + 1, `${n}: a row per run and this one`);
    // One line per figure, and a dot per run in each.
    assert.equal((html.match(/<circle /g) || []).length, 4 * (n + 1), `${n}: dots`);
    assert.ok(html.includes('aria-label="גרף הציון, ההורדה, ההעלאה וזמן התגובה ב-' + (n + 1) + ' הבדיקות האחרונות'), `${n}`);
  }
  // Texts from the record never become markup.
  const h = series(1);
  h[0].started = '<img src=x onerror=alert(1)>';
  assert.ok(!QV.historyCard(h, now).includes('<img'));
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
