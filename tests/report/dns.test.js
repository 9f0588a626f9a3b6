'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { empty } = require('./helpers/records.js');

const SLOW = 'שרת ה-DNS של הקו איטי';
const SLOW_FILTER = 'שרת ה-DNS של שירות הסינון איטי';
const INTERCEPTED = 'נענו בדרך על ידי שרת אחר';

function server(addr, own, cached, uncached, failed = 0) {
  return { addr, own, cached_ms: cached, uncached_ms: uncached, failed };
}

// A record whose own server and public resolvers answered in these times.
function withDns(own, publics, intercepted = false) {
  const r = empty();
  r.dns = { servers: [].concat(own || [], publics), intercepted };
  return r;
}

const dnsInsights = (r) => QV.compute(r).insights.filter((i) => i.s.includes('שרת ה-DNS'));

test('the slow-resolver insight needs both the margin and the ratio on uncached names', () => {
  const rows = [
    // own uncached, fastest public uncached, shown
    [90, 10, true],
    [31, 10, true], // 21 ms more and 3.1 times
    [30, 10, false], // 20 ms more is not more than the margin
    [30.4, 10, false], // rounds to 30 before it is compared
    [30.5, 10, true], // rounds to 31
    [41, 21, false], // 20 ms more and under twice
    [200, 101, false], // 99 ms more but not twice
    [200, 100, true], // exactly twice
    [15, 1, false] // twice as slow, but only 14 ms
  ];
  for (const [mine, pub, shown] of rows) {
    const r = withDns(server('192.168.1.1', true, 5, mine),
      [server('1.1.1.1', false, 8, pub + 5), server('9.9.9.9', false, 9, pub)]);
    const got = dnsInsights(r);
    assert.equal(got.length, shown ? 1 : 0, `${mine} against ${pub}: ${JSON.stringify(got)}`);
    if (shown) {
      assert.ok(got[0].s.startsWith(SLOW), got[0].s);
      assert.ok(got[0].s.includes('9.9.9.9') && got[0].s.includes(Math.round(mine) + ' ms'), got[0].s);
    }
  }
});

test('no insight without both figures, and a filter\'s resolver is not advised away', () => {
  const publics = [server('1.1.1.1', false, 8, 10)];
  for (const [what, r] of [
    ['no dns key', empty()],
    ['no own server', withDns(null, publics)],
    ['own server never answered', withDns(server('192.168.1.1', true, null, null, 6), publics)],
    ['no public answered', withDns(server('192.168.1.1', true, 50, 300), [server('1.1.1.1', false, null, null, 6)])],
    ['dns is garbage', Object.assign(empty(), { dns: 'x' })],
    ['servers is garbage', Object.assign(empty(), { dns: { servers: [null, 5, 'a'] } })]
  ]) {
    assert.deepEqual(dnsInsights(r), [], what);
  }
  const filtered = withDns(server('10.0.0.1', true, 40, 300), publics);
  filtered.env.filter = { detected: true, name: 'NetFree', issuer: 'NetFree' };
  const got = dnsInsights(filtered);
  assert.equal(got.length, 1);
  assert.ok(got[0].s.startsWith(SLOW_FILTER), got[0].s);
  assert.ok(!got[0].s.includes('החלפת שרת'), 'no advice to change the filter\'s server');
  const netfree = withDns(server('10.0.0.1', true, 40, 300), publics);
  netfree.net.netfree = true;
  assert.ok(dnsInsights(netfree)[0].s.startsWith(SLOW_FILTER));
});

test('the line card\'s DNS line and the interception note', () => {
  const publics = [server('8.8.8.8', false, 21.4, 40), server('1.1.1.1', false, 9.2, 30), server('9.9.9.9', false, null, null, 6)];
  assert.equal(QV.dnsLine(withDns(server('192.168.1.1', true, 14.4, 80), publics)),
    'DNS: 14 ms (ציבורי הכי מהיר: 1.1.1.1, 9 ms)');
  assert.equal(QV.dnsLine(withDns(server('192.168.1.1', true, null, null, 6), publics)),
    'DNS: שרת ה-DNS של המחשב לא ענה (ציבורי הכי מהיר: 1.1.1.1, 9 ms)');
  assert.equal(QV.dnsLine(withDns(server('192.168.1.1', true, 14, 80), [])), 'DNS: 14 ms');
  assert.equal(QV.dnsLine(empty()), '');

  const html = (r) => QV.lineCard(Object.assign(r, { net: Object.assign(empty().net, { ip: '203.0.113.5' }) }));
  // The line is the page's own direction, not its first letter's, with each figure and address set apart.
  assert.ok(html(withDns(server('192.168.1.1', true, 14, 80), publics, false)).includes('<p class="qv-dns" dir="rtl">DNS: ' +
    '<span class="qv-ltr" dir="ltr">14\u00a0ms</span> (ציבורי הכי מהיר: <span class="qv-name" dir="ltr">1.1.1.1</span>, ' +
    '<span class="qv-ltr" dir="ltr">9\u00a0ms</span>)</p>'));
  assert.ok(!html(withDns(server('192.168.1.1', true, 14, 80), publics, false)).includes(INTERCEPTED));
  assert.ok(!html(withDns(server('192.168.1.1', true, 14, 80), publics, null)).includes(INTERCEPTED));
  assert.ok(html(withDns(server('192.168.1.1', true, 14, 80), publics, true)).includes(INTERCEPTED));
  // A record from before the check has no DNS line at all.
  assert.ok(!html(empty()).includes('qv-dns'));
  // Addresses are text, never markup.
  assert.ok(!html(withDns(server('<b>x', true, 14, 80), [server('<img>', false, 1, 2)])).includes('<img>'));
});
