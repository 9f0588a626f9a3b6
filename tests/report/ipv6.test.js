'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const QV = require('../../src/report/page.js');
const { example, clone } = require('./helpers/records.js');

const INSIGHT = 'IPv6 בקו תקול';

function withIPv6(ipv6) {
  const r = example();
  r.ipv6 = ipv6;
  return r;
}
// The text of the line card's IPv6 field, '' when it has none.
function field(r) {
  const m = QV.lineCard(r).match(/<div class="qv-small">IPv6<\/div><div class="qv-val">([^<]*)<\/div>/);
  return m ? m[1] : '';
}
const ipv6Insights = (r) => QV.compute(r).insights.filter((i) => i.s.startsWith(INSIGHT));

const working = { address: true, route: true, works: true, v6_ms: 21.4, v4_ms: 20.3, sites_v6: 7, sites: 12 };
const v4only = { address: false, route: false, works: null, v6_ms: null, v4_ms: 20.3, sites_v6: 0, sites: 12 };
const blackholed = { address: true, route: true, works: false, v6_ms: null, v4_ms: 20.3, sites_v6: 0, sites: 12 };

test('the line card says working, not on the line, or broken; only broken gives the insight', () => {
  const rows = [
    ['dual stack working', working, 'פעיל', 0],
    ['IPv4 only', v4only, 'לא קיים בקו', 0],
    ['address without a route', Object.assign({}, v4only, { address: true }), 'לא קיים בקו', 0],
    ['address and route, IPv6 blackholed', blackholed, 'תקול', 1],
    ['IPv6 answers, but after seconds', Object.assign({}, blackholed, { v6_ms: 2950 }), 'תקול', 1],
  ];
  for (const [what, ipv6, text, insights] of rows) {
    const r = withIPv6(ipv6);
    assert.equal(field(r), text, what);
    assert.equal(ipv6Insights(r).length, insights, what);
  }
});

test('the insight says what the broken IPv6 costs and what helps, the last resort last', () => {
  const failed = ipv6Insights(withIPv6(blackholed))[0];
  assert.equal(failed.t, 'bad');
  assert.match(failed.s, /חיבור דרך IPv6 נכשל/);
  assert.ok(failed.s.includes(QV.HAPPY_EYEBALLS_MS + ' ms בתוכנה הזו'), failed.s);
  const router = failed.s.indexOf('להפעיל מחדש את הנתב'), provider = failed.s.indexOf('לפנות לספק האינטרנט');
  const off = failed.s.indexOf('כיבוי IPv6 במחשב – רק כמוצא אחרון');
  assert.ok(router > 0 && provider > router && off > provider, failed.s);
  const slow = ipv6Insights(withIPv6(Object.assign({}, blackholed, { v6_ms: 2950 })))[0];
  assert.match(slow.s, /חיבור דרך IPv6 לקח 2\.95 שניות/);
});

test('the small print carries the connect times per family and the sites over IPv6', () => {
  const card = QV.lineCard(withIPv6(working));
  const L = (s) => `<span class="qv-ltr" dir="ltr">${s.replace(' ', '\u00a0')}</span>`;
  assert.ok(card.includes(`זמן חיבור ב-IPv6: ${L('21 ms')}, ב-IPv4: ${L('20 ms')}`), card);
  assert.ok(card.includes(`אתרים שנפתחו ב-IPv6: ${L('7')} מתוך ${L('12')}`), card);
  assert.ok(QV.lineCard(withIPv6(v4only)).includes('למחשב אין כתובת IPv6 ציבורית'));
  assert.ok(QV.lineCard(withIPv6(blackholed)).includes('חיבור ב-IPv6 נכשל, ב-IPv4 הוא עובד'));
});

test('a record without ipv6, or one that could not be checked, renders as before', () => {
  const before = example();
  assert.equal('ipv6' in before, false);
  const card = QV.lineCard(before), ins = QV.compute(before).insights;
  assert.ok(card.includes('<div class="qv-cells">'));
  assert.equal(field(before), '');
  const unknown = { address: true, route: true, works: null, v6_ms: null, v4_ms: null, sites_v6: 0, sites: 12 };
  for (const odd of [unknown, null, [], 'yes', 6]) {
    const r = withIPv6(clone(odd));
    assert.equal(QV.lineCard(r), card, JSON.stringify(odd));
    assert.deepEqual(QV.compute(r).insights, ins, JSON.stringify(odd));
  }
});

test('the page waits as long as the program does before trying the other family', () => {
  const header = fs.readFileSync(path.join(__dirname, '../../src/netaccess/http.h'), 'utf8');
  const m = header.match(/kHappyEyeballsDelay\{(\d+)\}/);
  assert.ok(m, 'kHappyEyeballsDelay in http.h');
  assert.equal(QV.HAPPY_EYEBALLS_MS, Number(m[1]));
});
