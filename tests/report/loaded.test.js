'use strict';
// The cards of latency under load ("loaded" in the record): the grade by added
// latency, the insight, the ratings of what the line is good for, that the
// score never reads them, and in a browser: the cards at desktop and phone
// widths, and their absence for a record without the key.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const QV = require('../../src/report/page.js');
const { example, clone } = require('./helpers/records.js');

const L = QV.loaded;

function lat(median, extra) {
  return Object.assign({ ok: true, url: 'https://speed.example/ping', samples: [median], median_ms: median,
    jitter_ms: 2, lost: 0 }, extra || {});
}
const failedLat = { ok: false, url: 'https://speed.example/ping', samples: [], median_ms: 0, jitter_ms: 0, lost: 3 };

// The example record (idle 25 ms, 100/20 Mbps) with the latency under load.
function withLoaded(down, up, change) {
  const r = example();
  r.loaded = { down, up };
  if (change) change(r);
  return r;
}

test('grade by added latency in whole ms: the bounds are "under", the last band open', () => {
  const rows = [
    [0, 'A+'], [4.4, 'A+'], [4.5, 'A'], [5, 'A'], [29.4, 'A'], [29.5, 'B'], [59.9, 'C'], [199.4, 'C'],
    [199.5, 'D'], [399.4, 'D'], [399.5, 'F'], [5000, 'F']
  ];
  for (const [ms, want] of rows) assert.equal(L.bloatGrade(ms).text, want, `${ms} ms`);
  for (const none of [null, undefined, NaN, 'x']) assert.equal(L.bloatGrade(none), null, String(none));
});

test('whole ms: halves away from zero, as the record and the console round', () => {
  const rows = [[84.5, 85], [84.4, 84], [0.5, 1], [-0.5, -1], [-84.5, -85], [128.2, 128], [2000, 2000]];
  for (const [v, want] of rows) assert.equal(L.whole(v), want, String(v));
});

test('figures: medians and added latency in whole ms, a way without load left out, a failed one missing', () => {
  const noLoad = Object.assign({}, failedLat, { err: 'no load' });
  const rows = [
    // down, up, idle latency, change -> down, up, addedDown, addedUp, worst, states
    [lat(85), lat(60), lat(25), null, [85, 60, 60, 35, 60, 'ok', 'ok']],
    [lat(85), failedLat, lat(25), null, [85, null, 60, null, 60, 'ok', 'missing']],
    [failedLat, failedLat, lat(25), null, [null, null, null, null, null, 'missing', 'missing']],
    // Without an idle figure nothing can be added; the medians still show.
    [lat(85), lat(60), failedLat, null, [85, 60, null, null, null, 'ok', 'ok']],
    // Noise can put the loaded median under the idle one: nothing was added.
    [lat(24), lat(26), lat(25), null, [24, 26, 0, 1, 1, 'ok', 'ok']],
    // Rounded before they are compared: 128.2 - 28.2 is 100, not 99.99...
    [lat(128.2), lat(30), lat(28.2), null, [128, 30, 100, 2, 100, 'ok', 'ok']],
    [lat(8.2), lat(3.2), lat(3.2), null, [8, 3, 5, 0, 5, 'ok', 'ok']],
    // A stage that moved nothing: the probes saw an idle line.
    [noLoad, lat(60), lat(25), null, [null, 60, null, 35, 35, 'noload', 'ok']],
    // An older record says so only through its stage's failure.
    [lat(26), lat(60), lat(25), (r) => { r.bandwidth.down = { ok: false, mbps: 0, err: 'no data' }; },
      [null, 60, null, 35, 35, 'noload', 'ok']],
    // A key of the wrong type is read as not measured.
    [{ ok: true, median_ms: '85' }, null, lat(25), null, [null, null, null, null, null, 'missing', 'missing']]
  ];
  for (const [down, up, idle, change, want] of rows) {
    const f = L.loadedFigures(withLoaded(down, up, (r) => { r.latency = idle; if (change) change(r); }));
    assert.deepEqual([f.down, f.up, f.addedDown, f.addedUp, f.worst, f.downState, f.upState], want,
      JSON.stringify([down, up, idle]));
  }
});

test('the verdict: F when a way stopped answering, no grade from ways without load or not measured', () => {
  const noLoad = Object.assign({}, failedLat, { err: 'no load' });
  const rows = [
    // down, up, idle, grade, insight shown, notes
    ['a good line', lat(30), lat(28), lat(25), 'A', false, 0],
    ['1000 ms on the uplink', lat(40), lat(1040), lat(25), 'F', true, 0],
    ['the uplink stopped answering', lat(40), lat(2000), lat(25), 'F', true, 0],
    ['stopped answering, idle unknown', lat(40), lat(2000), failedLat, 'F', true, 0],
    ['the uplink not measured: the downlink alone does not grade', lat(30), failedLat, lat(25), null, false, 1],
    ['the uplink not measured, the downlink F already', lat(600), failedLat, lat(25), 'F', true, 1],
    ['no idle figure', lat(30), lat(28), failedLat, null, false, 1],
    ['the upload failed: graded by the download', lat(130), noLoad, lat(25), 'C', true, 1],
    ['both stages failed: no grade', noLoad, noLoad, lat(25), null, false, 3]
  ];
  for (const [name, down, up, idle, grade, insight, notes] of rows) {
    const v = L.loadedVerdict(withLoaded(down, up, (r) => { r.latency = idle; }));
    assert.equal(v.grade ? v.grade.text : null, grade, name);
    assert.equal(v.insight !== '', insight, name);
    assert.equal(v.notes.length, notes, `${name}: ${v.notes.join(' | ')}`);
  }
  const stopped = L.loadedVerdict(withLoaded(lat(40), lat(2000)));
  assert.match(stopped.insight, /הפסיק לענות/);
  const failed = L.loadedVerdict(withLoaded(noLoad, noLoad));
  assert.ok(failed.notes.some((t) => /ההורדה לא הצליחה/.test(t)), failed.notes.join(' | '));
  assert.ok(failed.notes.some((t) => /ההעלאה לא הצליחה/.test(t)), failed.notes.join(' | '));
});

test('the insight from 100 ms of added latency on (whole ms), or when the line stopped answering', () => {
  const rows = [[null, false], [0, false], [99.4, false], [99.5, true], [100, true], [1184.6, true]];
  for (const [ms, shown] of rows) {
    const text = L.bloatInsight(ms);
    assert.equal(text !== '', shown, `${ms} ms`);
    if (!shown) continue;
    assert.ok(text.includes(L.whole(ms) + ' ms'), text);
    assert.match(text, /שיחות וידאו ומשחקים/);
    assert.match(text, /ניהול תורים חכם/);
    assert.match(text, /הגבלת המהירות של המכשיר/);
  }
  assert.match(L.bloatInsight(null, true), /הפסיק לענות/);
});

// A line (100/20 Mbps, idle 20 ms, 40 ms under load both ways, loaded jitter
// 2 ms) with some figures changed; the ratings by use id.
function rate(over) {
  const v = Object.assign({ down: 100, up: 20, idle: 20, loadedDown: 40, loadedUp: 40, loadedJitter: 2 }, over);
  const r = example();
  r.bandwidth.down = v.down === null ? { ok: false, mbps: 0 } : { ok: true, mbps: v.down };
  r.bandwidth.up = v.up === null ? { ok: false, mbps: 0 } : { ok: true, mbps: v.up };
  r.latency = v.idle === null ? failedLat : lat(v.idle);
  const way = (m) => (m === null ? failedLat : lat(m, { jitter_ms: v.loadedJitter }));
  r.loaded = { down: way(v.loadedDown), up: way(v.loadedUp) };
  const out = {};
  for (const u of L.useRatings(r)) out[u.id] = [u.rating, u.reason];
  return out;
}

test('what the line is good for: each use rated by its weakest figure, with one reason', () => {
  const good = ['good', ''];
  const rows = [
    ['a good line', {}, { calls: good, games: good, stream4k: good, bigfiles: good }],
    ['bufferbloat on the uplink', { loadedUp: 450 },
      { calls: ['poor', 'זמן תגובה כשהקו עמוס 450 ms, רצוי עד 150 ms'],
        games: ['poor', 'זמן תגובה כשהקו עמוס 450 ms, רצוי עד 80 ms'], stream4k: good, bigfiles: good }],
    ['20 ms idle, 140 ms under load: the added latency keeps calls from good', { loadedUp: 140 },
      { calls: ['fair', 'תוספת לזמן התגובה כשהקו עמוס 120 ms, רצוי עד 99 ms'],
        games: ['fair', 'זמן תגובה כשהקו עמוס 140 ms, רצוי עד 80 ms'], stream4k: good, bigfiles: good }],
    ['games: fair up to 150 ms under load', { loadedUp: 151, idle: 120 },
      { calls: ['fair', 'זמן תגובה כשהקו עמוס 151 ms, רצוי עד 150 ms'],
        games: ['poor', 'זמן תגובה כשהקו עמוס 151 ms, רצוי עד 80 ms'], stream4k: good, bigfiles: good }],
    ['a slow ADSL line', { down: 12, up: 0.8 },
      { calls: ['poor', 'מהירות העלאה 0.8 Mbps, רצוי לפחות 3 Mbps'], games: ['fair', 'מהירות העלאה 0.8 Mbps, רצוי לפחות 1 Mbps'],
        stream4k: ['poor', 'מהירות הורדה 12 Mbps, רצוי לפחות 25 Mbps'],
        bigfiles: ['poor', 'מהירות העלאה 0.8 Mbps, רצוי לפחות 20 Mbps'] }],
    ['every threshold is inclusive', { down: 15, up: 5, loadedDown: 80, loadedUp: 80, loadedJitter: 15 },
      { calls: good, games: ['fair', 'תנודות בזמן התגובה כשהקו עמוס 15 ms, רצוי עד 8 ms'],
        stream4k: ['fair', 'מהירות הורדה 15 Mbps, רצוי לפחות 25 Mbps'],
        bigfiles: ['fair', 'מהירות העלאה 5 Mbps, רצוי לפחות 20 Mbps'] }],
    ['rounded as shown before rated', { down: 24.96, loadedDown: 150.4, idle: 60 },
      { calls: good, games: ['fair', 'זמן תגובה כשהקו עמוס 150 ms, רצוי עד 80 ms'], stream4k: good, bigfiles: good }],
    ['a jittery line under load', { loadedJitter: 25 },
      { calls: ['fair', 'תנודות בזמן התגובה כשהקו עמוס 25 ms, רצוי עד 15 ms'],
        games: ['poor', 'תנודות בזמן התגובה כשהקו עמוס 25 ms, רצוי עד 8 ms'], stream4k: good, bigfiles: good }],
    ['nothing measured: no rating rather than a poor one',
      { down: null, up: null, idle: null, loadedDown: null, loadedUp: null },
      { calls: [null, ''], games: [null, ''], stream4k: [null, ''], bigfiles: [null, ''] }],
    ['a missing figure keeps a use from good, and says which', { up: null },
      { calls: ['fair', 'מהירות העלאה לא נמדד'], games: ['fair', 'מהירות העלאה לא נמדד'], stream4k: good,
        bigfiles: [null, ''] }],
    ['no latency under load at all', { loadedDown: null, loadedUp: null },
      { calls: ['fair', 'זמן תגובה כשהקו עמוס לא נמדד'], games: ['fair', 'זמן תגובה כשהקו עמוס לא נמדד'],
        stream4k: good, bigfiles: good }],
    ['one busy way not measured', { loadedUp: null },
      { calls: ['fair', 'זמן תגובה כשהקו עמוס נמדד רק בכיוון אחד'],
        games: ['fair', 'זמן תגובה כשהקו עמוס נמדד רק בכיוון אחד'], stream4k: good, bigfiles: good }]
  ];
  for (const [name, over, want] of rows) assert.deepEqual(rate(over), want, name);
});

// Records across the space of lines: idle medians, added latency around the
// insight's bound, lost ways, failed stages, missing figures.
function recordTable() {
  const out = [];
  const noLoad = Object.assign({}, failedLat, { err: 'no load' });
  const idles = [null, 3.2, 20, 28.2, 49.5, 99.5];
  const adds = [0, 49.5, 99.4, 99.5, 100, 120.5, 130, 1000, null];
  for (const idle of idles) {
    for (const addDown of adds) {
      for (const addUp of adds) {
        for (const variant of ['plain', 'stopped', 'noload', 'jitter', 'slow']) {
          const base = idle === null ? 20 : idle;
          const way = (a) => (a === null ? failedLat : lat(base + a, { jitter_ms: variant === 'jitter' ? 40 : 2 }));
          const r = withLoaded(way(addDown), way(addUp), (x) => { x.latency = idle === null ? failedLat : lat(idle); });
          if (variant === 'stopped') r.loaded.up = lat(2000);
          if (variant === 'noload') {
            r.loaded.down = noLoad;
            r.bandwidth.down = { ok: false, mbps: 0, err: 'http 503' };
          }
          if (variant === 'slow') r.bandwidth.up = { ok: true, mbps: 0.7 };
          out.push([JSON.stringify({ idle, addDown, addUp, variant }), r]);
        }
      }
    }
  }
  return out;
}

test('invariant over a table of records: never the insight beside a good call or game', () => {
  let insights = 0;
  for (const [name, r] of recordTable()) {
    const v = L.loadedVerdict(r);
    const ratings = Object.fromEntries(L.useRatings(r).map((u) => [u.id, u.rating]));
    if (v.insight) {
      insights++;
      assert.notEqual(ratings.calls, 'good', name);
      assert.notEqual(ratings.games, 'good', name);
    }
    // No grade from a way without load, and a good grade never stands beside
    // a busy way that was not measured.
    const f = v.figures;
    if (f.downState === 'noload' && f.upState === 'noload') assert.equal(v.grade, null, name);
    if (v.grade && v.grade.text !== 'F') assert.ok(!f.partial, name);
    if (f.stopped) assert.equal(v.grade.text, 'F', name);
    // The card shows what was decided: its grade text and every added figure.
    const card = L.responsivenessCard(r);
    assert.ok(card.includes('<span dir="ltr">' + (v.grade ? v.grade.text : '–') + '</span>'), name);
    for (const [a, stopped] of [[f.addedDown, f.downStopped], [f.addedUp, f.upStopped]]) {
      if (a !== null && !stopped) assert.ok(card.includes('+' + a + ' ms'), name);
    }
  }
  assert.ok(insights > 100, `only ${insights} records with the insight`);
});

test('the score and its insights are the same with and without "loaded"', () => {
  const plain = QV.compute(example());
  for (const loaded of [{ down: lat(1200), up: lat(1500) }, { down: failedLat, up: failedLat }, null, 'x']) {
    const r = example();
    r.loaded = loaded;
    assert.deepEqual(QV.compute(r), plain, JSON.stringify(loaded));
  }
  assert.equal(L.hasLoaded(example()), false);
  assert.equal(L.hasLoaded(withLoaded(lat(30), lat(30))), true);
  for (const bad of [null, [], 'x', 3]) assert.equal(L.hasLoaded(Object.assign(example(), { loaded: bad })), false);
});

test('cards: figures, grade, insight and reasons escaped into the markup', () => {
  const bloated = withLoaded(lat(340.4), lat(1103.2));
  const card = L.responsivenessCard(bloated);
  assert.match(card, /<h2>תגובתיות כשהקו עמוס<\/h2>/);
  assert.match(card, /color:#c0392b"[^>]*><span dir="ltr">F<\/span>/);
  assert.match(card, /<span dir="ltr">\+315 ms<\/span>/);
  assert.match(card, /<span dir="ltr">\+1078 ms<\/span>/);
  assert.match(card, /<li class="qv-bad">/);
  const calm = L.responsivenessCard(withLoaded(lat(40), lat(28)));
  assert.match(calm, /<span dir="ltr">A<\/span>/);
  assert.doesNotMatch(calm, /qv-bad/);
  const unmeasured = L.responsivenessCard(withLoaded(failedLat, failedLat));
  assert.match(unmeasured, /<span dir="ltr">–<\/span>/);
  assert.equal(unmeasured.split('qv-sub">לא נמדד').length - 1, 2);
  const noLoad = Object.assign({}, failedLat, { err: 'no load' });
  const idleLine = L.responsivenessCard(withLoaded(noLoad, noLoad));
  assert.match(idleLine, /<span dir="ltr">–<\/span>/);
  assert.equal(idleLine.split('לא היה עומס').length - 1, 2);
  assert.match(idleLine, /qv-info">אין דירוג/);
  const closing = L.responsivenessCard(withLoaded(lat(40),
    Object.assign({}, failedLat, { lost: 0, reopened: 12, err: 'endpoint closes connections' })));
  assert.match(closing, /qv-info">אין דירוג: זמן התגובה בזמן העלאה לא נמדד: שרת הבדיקה סוגר את החיבור אחרי כל תשובה\.</);
  const stopped = L.responsivenessCard(withLoaded(lat(40), lat(2000)));
  assert.match(stopped, /הקו הפסיק לענות/);
  const uses = L.usesCard(bloated);
  assert.match(uses, /<h2>למה הקו מתאים<\/h2>/);
  assert.equal(uses.split('class="qv-use"').length - 1, 4);
  assert.match(uses, /qv-tag-bad">חלש<\/span>/);
});

const { TOOL, ARTIFACTS, skip, useBrowser } = require('./helpers/browser.js');

describe('latency-under-load cards in a browser', { skip, timeout: 120000 }, () => {
  let serial = 0;
  const session = useBrowser('qv-loaded-');

  // The page as the program's own tool writes it, with every request off the
  // disk refused.
  async function open(record, width) {
    const n = ++serial;
    const json = path.join(session.workDir, `r${n}.json`);
    const html = path.join(session.workDir, `r${n}.html`);
    fs.writeFileSync(json, JSON.stringify(record));
    execFileSync(TOOL, [json, html], { stdio: 'pipe' });
    const context = await session.browser.newContext({ viewport: { width, height: 900 }, locale: 'he-IL' });
    await context.route('**/*', (route) => {
      const url = route.request().url();
      return url.startsWith('file:') || url.startsWith('data:') ? route.continue() : route.abort();
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto('file://' + html);
    return { page, context, errors };
  }
  const sections = (page) => page.$$eval('#qv-root > *', (els) => els.map((e) => e.className));

  test('desktop: both cards after the components, the grade, the insight and the ratings', async () => {
    const record = withLoaded(lat(340.4), lat(1103.2));
    const { page, context, errors } = await open(record, 1280);
    assert.deepEqual(await sections(page), ['qv-card qv-verdict', 'qv-card qv-fix', 'qv-card qv-hero', 'qv-card qv-line', 'qv-card qv-comps',
      'qv-card qv-rsp', 'qv-card qv-uses', 'qv-card qv-ins', 'qv-card qv-details', 'qv-actions', 'qv-foot']);
    assert.equal(await page.textContent('.qv-rsp-grade'), 'F');
    assert.deepEqual(await page.$$eval('.qv-rsp-v', (v) => v.map((x) => x.textContent)), ['25 ms', '340 ms', '1103 ms']);
    assert.equal(await page.$$eval('.qv-rsp-col', (c) => new Set(c.map((x) => Math.round(x.getBoundingClientRect().top))).size), 1);
    assert.match(await page.textContent('.qv-rsp-ins'), /1078\u00a0ms/);
    assert.deepEqual(await page.$$eval('.qv-use', (u) => u.map((x) => x.querySelector('.qv-tag').textContent)),
      ['חלש', 'חלש', 'טוב', 'טוב']);
    // The score's own figures do not move.
    assert.equal(await page.textContent('.qv-gauge-num'), String(QV.compute(example()).total));
    assert.deepEqual(errors, []);
    await page.screenshot({ path: path.join(ARTIFACTS, 'loaded-1280.png'), fullPage: true });
    await context.close();
  });

  test('phone width: the figures stack, nothing scrolls sideways', async () => {
    const { page, context, errors } = await open(withLoaded(lat(40), lat(30)), 360);
    assert.equal(await page.textContent('.qv-rsp-grade'), 'A');
    assert.equal(await page.$('.qv-rsp-ins'), null);
    const cols = (sel) => page.$eval(sel, (e) => getComputedStyle(e).gridTemplateColumns.split(' ').length);
    assert.equal(await cols('.qv-rsp-cols'), 1);
    assert.equal(await cols('.qv-uses ul'), 1);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 360);
    assert.deepEqual(errors, []);
    await page.screenshot({ path: path.join(ARTIFACTS, 'loaded-360.png'), fullPage: true });
    await context.close();
  });

  test('an older record without "loaded" renders as before: no card', async () => {
    const { page, context, errors } = await open(example(), 1280);
    assert.deepEqual(await sections(page),
      ['qv-card qv-verdict', 'qv-card qv-fix', 'qv-card qv-hero', 'qv-card qv-line', 'qv-card qv-comps', 'qv-card qv-ins', 'qv-card qv-details', 'qv-actions', 'qv-foot']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('hostile strings in the record stay text', async () => {
    const r = withLoaded(lat(50, { url: '<img src=x onerror=alert(1)>' }), { ok: '<b>', median_ms: '<i>' });
    const { page, context, errors } = await open(clone(r), 1280);
    assert.equal(await page.$('.qv-rsp img'), null);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
