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

test('grade by added latency: the bounds are "under", the last band open', () => {
  const rows = [
    [0, 'A+'], [4.9, 'A+'], [5, 'A'], [29.9, 'A'], [30, 'B'], [59.9, 'B'], [60, 'C'], [199.9, 'C'],
    [200, 'D'], [399.9, 'D'], [400, 'F'], [5000, 'F']
  ];
  for (const [ms, want] of rows) assert.equal(L.bloatGrade(ms).text, want, `${ms} ms`);
  for (const none of [null, undefined, NaN, 'x']) assert.equal(L.bloatGrade(none), null, String(none));
});

test('figures: added latency each way, the larger one graded, a failed way left out', () => {
  const rows = [
    // down, up, idle latency -> down, up, addedDown, addedUp, worst
    [lat(85), lat(60), lat(25), [85, 60, 60, 35, 60]],
    [lat(85), failedLat, lat(25), [85, null, 60, null, 60]],
    [failedLat, failedLat, lat(25), [null, null, null, null, null]],
    // Without an idle figure nothing can be added; the medians still show.
    [lat(85), lat(60), failedLat, [85, 60, null, null, null]],
    // Noise can put the loaded median under the idle one: nothing was added.
    [lat(24), lat(26), lat(25), [24, 26, 0, 1, 1]],
    // A key of the wrong type is read as not measured.
    [{ ok: true, median_ms: '85' }, null, lat(25), [null, null, null, null, null]]
  ];
  for (const [down, up, idle, want] of rows) {
    const f = L.loadedFigures(withLoaded(down, up, (r) => { r.latency = idle; }));
    assert.deepEqual([f.down, f.up, f.addedDown, f.addedUp, f.worst], want, JSON.stringify([down, up, idle]));
  }
});

test('the insight from 100 ms of added latency on, in Hebrew, with the figure', () => {
  const rows = [[null, false], [0, false], [99.9, false], [100, true], [1184.6, true]];
  for (const [ms, shown] of rows) {
    const text = L.bloatInsight(ms);
    assert.equal(text !== '', shown, `${ms} ms`);
    if (!shown) continue;
    assert.ok(text.includes(Math.round(ms) + ' ms'), text);
    assert.match(text, /שיחות וידאו ומשחקים/);
    assert.match(text, /ניהול תורים חכם/);
    assert.match(text, /הגבלת המהירות של המכשיר/);
  }
});

test('what the line is good for: each use rated by its weakest figure, with one reason', () => {
  const base = { down: 100, up: 20, idle: 20, jitter: 2, loadedDown: 40, loadedUp: 40 };
  function rate(over) {
    const v = Object.assign({}, base, over);
    const r = example();
    r.bandwidth.down = v.down === null ? { ok: false, mbps: 0 } : { ok: true, mbps: v.down };
    r.bandwidth.up = v.up === null ? { ok: false, mbps: 0 } : { ok: true, mbps: v.up };
    r.latency = v.idle === null ? failedLat : lat(v.idle, { jitter_ms: v.jitter });
    r.loaded = { down: v.loadedDown === null ? failedLat : lat(v.loadedDown), up: v.loadedUp === null ? failedLat : lat(v.loadedUp) };
    const out = {};
    for (const u of L.useRatings(r)) out[u.id] = [u.rating, u.reason];
    return out;
  }
  const good = ['good', ''];
  const rows = [
    ['a good line', {}, { calls: good, games: good, stream4k: good, bigfiles: good }],
    ['bufferbloat on the uplink', { loadedUp: 450 },
      { calls: ['poor', 'זמן תגובה כשהקו עמוס 450 ms, רצוי עד 150 ms'],
        games: ['poor', 'זמן תגובה כשהקו עמוס 450 ms, רצוי עד 80 ms'], stream4k: good, bigfiles: good }],
    ['a slow ADSL line', { down: 12, up: 0.8, idle: 35 },
      { calls: ['poor', 'מהירות העלאה 0.8 Mbps, רצוי לפחות 3 Mbps'], games: ['fair', 'מהירות העלאה 0.8 Mbps, רצוי לפחות 1 Mbps'],
        stream4k: ['poor', 'מהירות הורדה 12 Mbps, רצוי לפחות 40 Mbps'],
        bigfiles: ['poor', 'מהירות העלאה 0.8 Mbps, רצוי לפחות 20 Mbps'] }],
    ['every threshold is inclusive', { down: 20, up: 5, idle: 80, jitter: 15 },
      { calls: good, games: ['fair', 'זמן תגובה 80 ms, רצוי עד 40 ms'], stream4k: ['fair', 'מהירות הורדה 20 Mbps, רצוי לפחות 40 Mbps'],
        bigfiles: ['fair', 'מהירות העלאה 5 Mbps, רצוי לפחות 20 Mbps'] }],
    ['a jittery line', { jitter: 25 },
      { calls: ['fair', 'תנודות בזמן התגובה 25 ms, רצוי עד 15 ms'], games: ['poor', 'תנודות בזמן התגובה 25 ms, רצוי עד 8 ms'],
        stream4k: good, bigfiles: good }],
    ['the worse way under load counts', { loadedDown: 90, loadedUp: 60 },
      { calls: good, games: ['fair', 'זמן תגובה כשהקו עמוס 90 ms, רצוי עד 80 ms'], stream4k: good, bigfiles: good }],
    ['nothing measured: no rating rather than a poor one', { down: null, up: null, idle: null, loadedDown: null, loadedUp: null },
      { calls: [null, ''], games: [null, ''], stream4k: [null, ''], bigfiles: [null, ''] }],
    ['a missing figure is not held against a use', { up: null },
      { calls: good, games: good, stream4k: good, bigfiles: [null, ''] }]
  ];
  for (const [name, over, want] of rows) assert.deepEqual(rate(over), want, name);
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
  assert.match(card, /color:#c0392b"><span dir="ltr">F<\/span>/);
  assert.match(card, /<span dir="ltr">\+315 ms<\/span>/);
  assert.match(card, /<span dir="ltr">\+1078 ms<\/span>/);
  assert.match(card, /<li class="qv-bad">/);
  const calm = L.responsivenessCard(withLoaded(lat(40), lat(28)));
  assert.match(calm, /<span dir="ltr">A<\/span>/);
  assert.doesNotMatch(calm, /qv-bad/);
  const unmeasured = L.responsivenessCard(withLoaded(failedLat, failedLat));
  assert.match(unmeasured, /<span dir="ltr">–<\/span>/);
  assert.equal(unmeasured.split('לא נמדד').length - 1, 2);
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
    assert.deepEqual(await sections(page), ['qv-card qv-hero', 'qv-card qv-line', 'qv-card qv-comps',
      'qv-card qv-rsp', 'qv-card qv-uses', 'qv-card qv-ins', 'qv-card qv-details', 'qv-actions', 'qv-foot']);
    assert.equal(await page.textContent('.qv-rsp-grade'), 'F');
    assert.deepEqual(await page.$$eval('.qv-rsp-v', (v) => v.map((x) => x.textContent)), ['25 ms', '340 ms', '1103 ms']);
    assert.equal(await page.$$eval('.qv-rsp-col', (c) => new Set(c.map((x) => Math.round(x.getBoundingClientRect().top))).size), 1);
    assert.match(await page.textContent('.qv-rsp-ins'), /1078 ms/);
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
      ['qv-card qv-hero', 'qv-card qv-line', 'qv-card qv-comps', 'qv-card qv-ins', 'qv-card qv-details', 'qv-actions', 'qv-foot']);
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
