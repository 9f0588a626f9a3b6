'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { example, empty, site, download, clone } = require('./helpers/records.js');

const near = (actual, expected, eps, what) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${what}: ${actual} is not within ${eps} of ${expected}`);

test('curves map the telling values', () => {
  const cases = [
    ['site page time', (x) => QV.lo(x, 300, 4000), [[300, 100], [500, 80.28], [1000, 53.52], [2000, 26.76], [3000, 11.11], [4000, 0]]],
    ['real download', (x) => QV.hi(x, 1, 150), [[1, 0], [10, 45.95], [50, 78.07], [100, 91.91], [150, 100]]],
    ['raw download', (x) => QV.hi(x, 1, 200), [[10, 43.46], [50, 73.84], [100, 86.92], [200, 100]]],
    ['raw upload', (x) => QV.hi(x, 0.3, 50), [[1, 23.53], [10, 68.54], [50, 100]]],
    ['latency', (x) => QV.lo(x, 20, 400), [[20, 100], [50, 69.41], [100, 46.28], [200, 23.14], [400, 0]]],
    ['jitter', (x) => QV.lo(x, 3, 100), [[3, 100], [10, 65.67], [30, 34.33], [100, 0]]],
    ['line use', (x) => QV.hi(x, 0.1, 0.8), [[0.1, 0], [0.2, 33.33], [0.4, 66.67], [0.5, 77.40], [0.8, 100]]]
  ];
  for (const [what, curve, rows] of cases) {
    for (const [x, want] of rows) near(curve(x), want, 0.005, `${what}(${x})`);
  }
});

test('curves clamp outside their anchors and treat missing input as worst or best', () => {
  assert.equal(QV.hi(0.5, 1, 150), 0);
  assert.equal(QV.hi(1000, 1, 150), 100);
  for (const bad of [0, -3, undefined, null, NaN, 'fast']) assert.equal(QV.hi(bad, 1, 150), 0, String(bad));
  assert.equal(QV.lo(0, 300, 4000), 100, 'a time of 0 is taken as 0.001 ms');
  assert.equal(QV.lo(99999, 300, 4000), 0);
});

test('aggregates: median, mean and the tail-weighted mean', () => {
  assert.equal(QV.median([]), 0);
  assert.equal(QV.median([5, 1, 3]), 3);
  assert.equal(QV.median([4, 1, 3, 2]), 2.5);
  assert.equal(QV.mean([]), 0);
  assert.equal(QV.tailWeighted([], 3), 0);
  // 0.65 × mean + 0.35 × mean of the worst ceil(n / part)
  near(QV.tailWeighted([90, 10, 50, 70], 3), 0.65 * 55 + 0.35 * 30, 1e-9, 'worst two of four');
  near(QV.tailWeighted([80], 2), 80, 1e-9, 'one value');
});

test('grade bands, including fractional values and rounding at the band edges', () => {
  const rows = [
    [100, 'מצוין', '#12805c'], [90, 'מצוין', '#12805c'], [89, 'טוב מאוד', '#2f8f3a'], [78, 'טוב מאוד', '#2f8f3a'],
    [77, 'טוב', '#7a9a1c'], [65, 'טוב', '#7a9a1c'], [64, 'בינוני', '#c98a0a'], [45, 'בינוני', '#c98a0a'],
    [44, 'חלש', '#d2601a'], [25, 'חלש', '#d2601a'], [24, 'גרוע', '#c0392b'], [0, 'גרוע', '#c0392b']
  ];
  for (const [s, text, color] of rows) assert.deepEqual(QV.grade(s), { text, color }, `grade(${s})`);
  // Curve values are not rounded before colouring.
  assert.equal(QV.colorOf(77.9), '#7a9a1c');
  assert.equal(QV.colorOf(89.99), '#2f8f3a');
  assert.equal(QV.colorOf(24.999), '#c0392b');
  assert.equal(QV.colorOf(44.5), '#d2601a');
});

test('a total of 89.5 rounds up to 90 and one of 77.5 to 78', () => {
  // Records whose unrounded total is exactly the half: latency at the best
  // anchors (or jitter at the worst), sites of a third group that count only
  // in the success rate, and a raw bandwidth at its top anchors.
  const make = (ok, n, jitter, bw) => {
    const r = empty();
    r.latency = { ok: true, url: '', samples: [], median_ms: 20, jitter_ms: jitter, lost: 0 };
    r.sites = Array.from({ length: n }, (_, i) => site('S' + i, 'other', 500, { ok: i < ok }));
    if (bw) {
      r.bandwidth.down = { ok: true, mbps: 200, bytes: 1, streams: 4, url: '' };
      r.bandwidth.up = { ok: true, mbps: 50, bytes: 1, streams: 3, url: '' };
    }
    return r;
  };
  const cases = [[make(229, 250, 3, false), 90, 'מצוין'], [make(9, 10, 100, true), 78, 'טוב מאוד']];
  for (const [r, total, text] of cases) {
    const sc = QV.compute(r);
    assert.equal(sc.total, total);
    assert.equal(sc.grade.text, text);
  }
});

test('f1 and secs', () => {
  const f1 = [[12, '12'], [12.34, '12.3'], [12.35, '12.4'], [99.96, '100'], [250.4, '250'], [100.5, '101'], [0, '0'], [0.04, '0']];
  for (const [v, want] of f1) assert.equal(QV.f1(v), want, `f1(${v})`);
  const secs = [[1234, '1.23'], [1235, '1.24'], [800, '0.80'], [0, '0.00'], [15000.2, '15.00'], [4, '0.00'], [5, '0.01']];
  for (const [v, want] of secs) assert.equal(QV.secs(v), want, `secs(${v})`);
});

test('worked example: components, total, grade and displayed scores', () => {
  const r = example();
  const sc = QV.compute(r);
  assert.equal(sc.total, 63);
  assert.equal(sc.grade.text, 'בינוני');
  assert.deepEqual(sc.comps.map((c) => c.key), ['real', 'il', 'world', 'bw', 'stab', 'eff']);
  assert.deepEqual(sc.comps.map((c) => c.weight), [30, 20, 15, 10, 15, 10]);
  assert.deepEqual(sc.comps.map((c) => c.score), [73, 64, 45, 85, 86, 77]);
  near(sc.info.il.score, 63.581, 0.001, 'il');
  near(sc.info.world.score, 45.349, 0.001, 'world');
  assert.equal(sc.info.realMedian, 50);
  assert.equal(sc.info.ratio, 0.5);
  near(sc.info.successRate, 17 / 18, 1e-12, 'success rate');
  assert.deepEqual(sc.info.il, Object.assign({}, sc.info.il, { median_ms: 750, n: 8, failed: 0 }));
  assert.deepEqual(sc.info.world, Object.assign({}, sc.info.world, { median_ms: 1100, n: 6, failed: 1 }));
  assert.equal(QV.LABELS.world, 'אתרים בינלאומיים');
  assert.equal(QV.HINTS.world, 'כמה מהר נפתחים אתרים נפוצים בחו"ל');
});

test('worked example components unrounded, through their effect on a single-component total', () => {
  // Each component alone in a record is the total (no other weight, no pull
  // when it is not a real-use component); the real-use ones are checked via
  // the group summaries above, these check bw, stab and eff against the Part's figures.
  const r = example();
  const bwOnly = empty();
  bwOnly.bandwidth = r.bandwidth;
  assert.equal(QV.compute(bwOnly).total, 85); // 85.469
  near(0.7 * QV.hi(100, 1, 200) + 0.3 * QV.hi(20, 0.3, 50), 85.469, 0.001, 'bw');
  near(0.5 * QV.lo(25, 20, 400) + 0.25 * QV.lo(5, 3, 100) + 0.25 * (100 * (17 / 18 - 0.8) / 0.2), 85.689, 0.001, 'stab');
  near(QV.hi(0.5, 0.1, 0.8), 77.398, 0.001, 'eff');
  near(QV.tailWeighted([20, 40, 60, 80].map((x) => QV.hi(x, 1, 150)), 2), 72.515, 0.001, 'real');
});

test('drop rule: nothing at 5 sites, the lowest at 6, the two lowest at 24', () => {
  const group = (times) => ({ sites: times.map((t, i) => site('S' + i, 'il', t)) });
  const score = (times) => QV.lo(times, 300, 4000);
  const tw = (times) => QV.tailWeighted(times.map(score), 3);

  const five = [500, 500, 500, 500, 3900];
  assert.equal(QV.siteGroup(group(five), 'il').score, tw(five));

  const six = [500, 500, 500, 500, 500, 3900];
  assert.equal(QV.siteGroup(group(six), 'il').score, tw(six.slice(0, 5)));

  const many = (k) => Array.from({ length: k }, (_, i) => 400 + i * 10);
  const t23 = many(21).concat([3500, 3900]);
  assert.equal(QV.siteGroup(group(t23), 'il').score, tw(t23.slice(0, 22)), '23 sites drop one');
  const t24 = many(22).concat([3500, 3900]);
  assert.equal(QV.siteGroup(group(t24), 'il').score, tw(t24.slice(0, 22)), '24 sites drop two');
  assert.equal(QV.siteGroup(group(t24), 'il').n, 24);
});

test('group summary: failed sites score 0, blocked and skipped do not count, median is before the drop', () => {
  const r = { sites: [
    site('A', 'il', 400), site('B', 'il', 600), site('C', 'il', 800),
    site('D', 'il', 0, { ok: false, err: 'timeout' }),
    site('E', 'il', 100, { blocked: true }), site('F', 'il', 100, { skipped: true, ok: false }),
    site('G', 'world', 100), site('H', 'other', 100)
  ] };
  const g = QV.siteGroup(r, 'il');
  assert.equal(g.n, 4);
  assert.equal(g.failed, 1);
  assert.equal(g.median_ms, 600);
  assert.equal(g.score, QV.tailWeighted([400, 600, 800].map((t) => QV.lo(t, 300, 4000)).concat([0]), 3));
  assert.equal(QV.siteGroup({ sites: [site('E', 'il', 100, { blocked: true })] }, 'il'), null);
  assert.equal(QV.siteGroup({}, 'world'), null);
});

test('empty record: no component, total 0, "גרוע", success rate 1', () => {
  const sc = QV.compute(empty());
  assert.equal(sc.total, 0);
  assert.equal(sc.grade.text, 'גרוע');
  assert.equal(sc.info.successRate, 1);
  assert.ok(sc.comps.every((c) => c.score === null));
  assert.equal('realMedian' in sc.info, false);
  assert.equal('ratio' in sc.info, false);
});

test('components that are present or absent change the mean and the pull', () => {
  const base = () => {
    const r = empty();
    r.bandwidth.down = { ok: true, mbps: 100, bytes: 1, streams: 4, url: '' };
    return r;
  };
  const cases = [
    ['upload ok with download failed gives no bw', (r) => {
      r.bandwidth.down.ok = false; r.bandwidth.up = { ok: true, mbps: 50, bytes: 1, streams: 3, url: '' };
    }, (sc) => assert.equal(sc.comps[3].score, null)],
    ['download ok with upload failed gives 85 % of the download curve', () => {},
      (sc) => assert.equal(sc.total, Math.round(0.85 * QV.hi(100, 1, 200)))],
    ['all real downloads failed: real 0 stays present and sets the pull', (r) => {
      r.downloads = [download('A', 0, { ok: false, err: 'timeout' })];
    }, (sc) => {
      // bw 73.88, real 0, stab 0 (success rate 0): mean (30·0 + 10·bw + 15·0) / 55
      const mean = (10 * 0.85 * QV.hi(100, 1, 200)) / 55;
      assert.equal(sc.total, Math.round(0.7 * mean));
      assert.equal(sc.comps[0].score, 0);
      assert.equal(sc.comps[5].score, null, 'no line use without a successful download');
    }],
    ['a group whose sites are all blocked is absent and takes no part in the pull', (r) => {
      r.sites = [site('A', 'il', 100, { blocked: true }), site('B', 'world', 3000)];
    }, (sc) => {
      assert.equal(sc.comps[1].score, null);
      assert.equal(sc.comps[2].score, Math.round(QV.lo(3000, 300, 4000)));
    }],
    ['raw above 100 Mbps counts as 100 in the ratio; real above raw gives eff 100', (r) => {
      r.bandwidth.down.mbps = 300;
      r.downloads = [download('A', 200)];
    }, (sc) => { assert.equal(sc.info.ratio, 1); assert.equal(sc.comps[5].score, 100); }],
    ['blocked downloads neither score nor count, and leave realMedian unset', (r) => {
      r.downloads = [download('A', 50, { blocked: true })];
    }, (sc) => { assert.equal(sc.comps[0].score, null); assert.equal('realMedian' in sc.info, false); }],
    ['latency failed but entries counted: stab is 60 % of reliability', (r) => {
      r.sites = [site('A', 'il', 500), site('B', 'il', 500), site('C', 'il', 500), site('D', 'il', 500),
        site('E', 'il', 500, { ok: false })];
    }, (sc) => assert.equal(sc.comps[4].score, 0)],
    ['skipped downloads still count (only blocked is consulted for downloads)', (r) => {
      r.downloads = [download('A', 50), download('B', 0, { ok: false, skipped: true })];
    }, (sc) => assert.equal(sc.info.successRate, 0.5)]
  ];
  for (const [name, change, check] of cases) {
    const r = base();
    change(r);
    try { check(QV.compute(r)); } catch (e) { e.message = name + ': ' + e.message; throw e; }
  }
});

test('latency alone: total is stab with reliability 100, no pull', () => {
  const r = empty();
  r.latency = { ok: true, url: '', samples: [30], median_ms: 100, jitter_ms: 10, lost: 0 };
  const want = 0.5 * QV.lo(100, 20, 400) + 0.25 * QV.lo(10, 3, 100) + 25;
  assert.equal(QV.compute(r).total, Math.round(want));
});

test('compute survives malformed records and does not change its input', () => {
  const bad = [undefined, null, 42, 'text', [], {}, { sites: null, downloads: null, bandwidth: null, latency: null },
    { sites: 'x', downloads: {}, bandwidth: { down: [], up: 7 } },
    { sites: [null, 3, { group: 'il', ok: 'yes', total_ms: 'slow' }], downloads: [{ ok: true, mbps: null }] }];
  for (const r of bad) {
    const sc = QV.compute(r);
    assert.ok(Number.isInteger(sc.total) && sc.total >= 0 && sc.total <= 100, JSON.stringify(r));
    assert.equal(sc.comps.length, 6);
  }
  const r = example();
  const before = clone(r);
  QV.compute(r);
  assert.deepEqual(r, before);
});
