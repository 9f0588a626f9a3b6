'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { empty, example } = require('./helpers/records.js');

function withLink(link, downMbps) {
  const r = empty();
  r.link = Object.assign({ missing: [] }, link);
  if (downMbps !== undefined) r.bandwidth.down = { ok: true, mbps: downMbps, bytes: 1, streams: 4, url: '' };
  return r;
}

test('the line card\'s link line', () => {
  const rows = [
    [{ kind: 'wifi', band_ghz: 5, signal_dbm: -52, signal_pct: 95, rx_mbps: 866.7 }, 'Wi-Fi 5 GHz · אות חזק (−52 dBm) · קישור 867 Mbps'],
    [{ kind: 'wifi', band_ghz: 2.4, signal_dbm: -60, rx_mbps: 72.2 }, 'Wi-Fi 2.4 GHz · אות בינוני (−60 dBm) · קישור 72 Mbps'],
    [{ kind: 'wifi', band_ghz: 6, signal_dbm: -70, rx_mbps: 2401.9 }, 'Wi-Fi 6 GHz · אות חלש (−70 dBm) · קישור 2.4 Gbps'],
    // Without dBm the quality speaks, graded as the dBm it stands for under
    // Microsoft's mapping (0 % is -100 dBm, 100 % is -50): 80 % is -60, 60 % is -70.
    [{ kind: 'wifi', signal_pct: 81 }, 'Wi-Fi · אות חזק (81%)'],
    [{ kind: 'wifi', signal_pct: 80 }, 'Wi-Fi · אות בינוני (80%)'],
    [{ kind: 'wifi', signal_pct: 61 }, 'Wi-Fi · אות בינוני (61%)'],
    [{ kind: 'wifi', signal_pct: 60 }, 'Wi-Fi · אות חלש (60%)'],
    [{ kind: 'wifi', signal_pct: 140 }, 'Wi-Fi · אות חזק (140%)'],
    // One reading, one grade: -74 dBm is 52 %, weak either way.
    [{ kind: 'wifi', signal_pct: 52 }, 'Wi-Fi · אות חלש (52%)'],
    [{ kind: 'wifi', signal_dbm: -74, signal_pct: 52 }, 'Wi-Fi · אות חלש (−74 dBm)'],
    [{ kind: 'wifi', band_ghz: 60, rx_mbps: 4620 }, 'Wi-Fi 60 GHz · קישור 4.6 Gbps'],
    [{ kind: 'wifi', missing: ['rx_mbps', 'signal_dbm', 'band_ghz'] }, 'Wi-Fi'],
    [{ kind: 'ethernet', rx_mbps: 1000, tx_mbps: 1000 }, 'כבל רשת · 1 Gbps'],
    [{ kind: 'ethernet', rx_mbps: 100 }, 'כבל רשת · 100 Mbps'],
    [{ kind: 'ethernet', rx_mbps: 2500 }, 'כבל רשת · 2.5 Gbps'],
    [{ kind: 'ethernet', missing: ['rx_mbps', 'tx_mbps'] }, 'כבל רשת'],
    [{ kind: 'cellular' }, 'סלולרי'],
    [{ kind: '' }, ''],
    [{ kind: 'wifi', band_ghz: 3, rx_mbps: -5, signal_dbm: 'x' }, 'Wi-Fi']
  ];
  for (const [link, want] of rows) assert.equal(QV.linkParts(withLink(link)).join(' · '), want, JSON.stringify(link));
  assert.deepEqual(QV.linkParts(empty()), []);
  assert.deepEqual(QV.linkParts(Object.assign(empty(), { link: 'wifi' })), []);
});

const limits = (r) => QV.compute(r).insights.filter((i) => /Wi-Fi|כבל הרשת/.test(i.s));

test('the link insight at its edges', () => {
  const wifi = (extra) => Object.assign({ kind: 'wifi', band_ghz: 5, signal_dbm: -50, rx_mbps: 200 }, extra);
  const rows = [
    // what, link, download, the insight's opening words (null: none)
    ['a fast link with room to spare', wifi({}), 99.9, null],
    ['the download at half the link rate', wifi({}), 100, 'החיבור האלחוטי (Wi-Fi) של המחשב מגביל'],
    ['no download figure', wifi({}), undefined, null],
    ['signal at the weak edge', wifi({ signal_dbm: -70 }), 10, 'האות האלחוטי (Wi-Fi) חלש'],
    ['signal just above it', wifi({ signal_dbm: -69 }), 10, null],
    ['weak by quality alone', wifi({ signal_dbm: undefined, signal_pct: 60 }), 10, 'האות האלחוטי (Wi-Fi) חלש'],
    ['quality just above', wifi({ signal_dbm: undefined, signal_pct: 61 }), 10, null],
    ['2.4 GHz at a low rate', wifi({ band_ghz: 2.4, rx_mbps: 99 }), 10, 'המחשב מחובר ל-Wi-Fi בתדר 2.4 GHz'],
    ['2.4 GHz at 100', wifi({ band_ghz: 2.4, rx_mbps: 100 }), 10, null],
    ['5 GHz at a low rate', wifi({ rx_mbps: 54 }), 10, null],
    ['a 100 Mbps cable filled', { kind: 'ethernet', rx_mbps: 100 }, 90, 'כבל הרשת או השקע עובדים ב-100 Mbps'],
    ['a 100 Mbps cable not filled', { kind: 'ethernet', rx_mbps: 100 }, 89.9, null],
    ['a 1 Gbps cable filled', { kind: 'ethernet', rx_mbps: 1000 }, 940, null],
    ['a 10 Mbps cable filled', { kind: 'ethernet', rx_mbps: 10 }, 9.5, 'כבל הרשת או השקע עובדים ב-10 Mbps']
  ];
  for (const [what, link, down, want] of rows) {
    const got = limits(withLink(link, down));
    if (want === null) assert.deepEqual(got, [], what);
    else {
      assert.equal(got.length, 1, what);
      assert.ok(got[0].s.startsWith(want), `${what}: ${got[0].s}`);
    }
  }
  // The weak signal comes first when both hold; the 2.4 GHz advice joins the ceiling.
  assert.ok(limits(withLink(wifi({ signal_dbm: -80 }), 150))[0].s.startsWith('האות האלחוטי'));
  assert.ok(limits(withLink(wifi({ band_ghz: 2.4 }), 150))[0].s.includes('5 GHz'));
});

test('a record without the link renders as before', () => {
  const r = example();
  delete r.link;
  assert.ok(!QV.lineCard(r).includes('qv-link'));
  assert.deepEqual(limits(r), []);
  r.link = { kind: 'wifi', band_ghz: 5, signal_dbm: -52, rx_mbps: 866.7, missing: [] };
  assert.ok(QV.lineCard(r).includes('<p class="qv-link"><bdi>Wi-Fi 5 GHz</bdi> · <bdi>'));
});

const vpnInsights = (r) => QV.compute(r).insights.filter((i) => /VPN/.test(i.s));

test('the VPN insight: only when the record says a VPN carries the traffic', () => {
  const rows = [
    // what, link, fires
    ['a VPN over Wi-Fi', { kind: 'wifi', band_ghz: 5, signal_dbm: -50, rx_mbps: 866, vpn: true }, true],
    ['a VPN over a link the system would not describe', { kind: '', vpn: true }, true],
    ['a VPN over a cable', { kind: 'ethernet', rx_mbps: 1000, vpn: true }, true],
    // Must not fire: no VPN, an older record, a value that is not true.
    ['a plain Wi-Fi link', { kind: 'wifi', band_ghz: 5, signal_dbm: -50, rx_mbps: 866, vpn: false }, false],
    ['an older record without the field', { kind: 'ethernet', rx_mbps: 1000 }, false],
    ['a string', { kind: 'wifi', vpn: 'true' }, false],
    ['a cable behind a proxy (the proxy is no VPN)', { kind: 'ethernet', rx_mbps: 1000, vpn: false }, false]
  ];
  for (const [what, link, fires] of rows) {
    const r = withLink(link, 40);
    if (what.includes('proxy')) r.env.proxy = 'http://10.0.0.1:3128';
    const got = vpnInsights(r);
    assert.equal(got.length, fires ? 1 : 0, what);
    if (fires) {
      assert.ok(got[0].s.startsWith('התעבורה של המחשב עוברת דרך VPN'), got[0].s);
      assert.equal(got[0].t, 'info', what);
    }
  }
  // The link's own insights still speak beside it.
  const slow = withLink({ kind: 'wifi', band_ghz: 5, signal_dbm: -80, rx_mbps: 100, vpn: true }, 10);
  assert.equal(vpnInsights(slow).length, 1);
  assert.equal(limits(slow).length, 1);
  const r = example();
  delete r.link;
  assert.deepEqual(vpnInsights(r), []);
});

test('the quiet note on what Windows withheld', () => {
  const note = (link) => QV.lineCard(withLink(link));
  const said = 'בהגדרות › פרטיות ואבטחה › מיקום';
  assert.ok(note({ kind: 'wifi', signal_dbm: -60, channel: 36, band_ghz: 5, withheld: ['phy'] }).includes(said));
  assert.ok(note({ kind: 'wifi', signal_dbm: -60, withheld: ['phy', 'band_ghz'] }).includes('<p class="qv-note">Windows'));
  // Nothing withheld (Linux, or location allowed), no link line, or not Wi-Fi: no note.
  assert.ok(!note({ kind: 'wifi', signal_dbm: -60, withheld: [] }).includes(said));
  assert.ok(!note({ kind: 'wifi', signal_dbm: -60 }).includes(said));
  assert.ok(!note({ kind: 'ethernet', rx_mbps: 1000, withheld: ['phy'] }).includes(said));
  assert.ok(!note({ kind: '', withheld: ['phy'] }).includes(said));
  assert.ok(!note({ kind: 'wifi', withheld: 'phy' }).includes(said));
});
