'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { empty, example } = require('./helpers/records.js');

const losses = (r) => QV.compute(r).insights.filter((i) => i.s.includes('חבילות'));

function withLoss(pct, link) {
  const r = example();
  r.tcp = { down: { streams: 4, rtt_ms: 24.1 }, up: { streams: 3, rtt_ms: 31.2, counted: 'acked' } };
  if (pct !== undefined) r.tcp.up.retrans_pct = pct;
  if (link) r.link = Object.assign({ missing: [] }, link);
  else delete r.link;
  return r;
}

test('the loss insight at its threshold', () => {
  assert.equal(QV.LOSS.retransPct, 0.5);
  const rows = [
    // share resent, insight shown, the share as the text gives it
    [0.49, false],
    [0.5, true, '0.5%'],
    [1.07, true, '1.1%'],
    [12, true, '12%'],
    [0, false],
    [undefined, false],
    ['3', false],
    [null, false]
  ];
  for (const [pct, shown, text] of rows) {
    const got = losses(withLoss(pct));
    assert.equal(got.length, shown ? 1 : 0, String(pct));
    if (!shown) continue;
    assert.equal(got[0].t, 'warn');
    assert.ok(got[0].s.includes(text), `${pct}: ${got[0].s}`);
    // What it means for one download, for other tests, and the usual causes.
    for (const words of ['חיבור אחד', 'חיבורים רבים', 'Wi-Fi', 'כבל'])
      assert.ok(got[0].s.includes(words), `${words} in ${got[0].s}`);
  }
});

test('the loss insight names the computer\'s own link when the record has it', () => {
  const rows = [
    [{ kind: 'wifi', band_ghz: 5, signal_dbm: -74, rx_mbps: 200 }, 'האות האלחוטי (Wi-Fi) של המחשב חלש'],
    [{ kind: 'wifi', band_ghz: 5, signal_dbm: -50, rx_mbps: 866 }, 'המחשב מחובר ב-Wi-Fi'],
    [{ kind: 'ethernet', rx_mbps: 1000 }, 'המחשב מחובר בכבל רשת'],
    [{ kind: 'cellular' }, 'אות Wi-Fi חלש או כבל רשת פגום'],
    [null, 'אות Wi-Fi חלש או כבל רשת פגום']
  ];
  for (const [link, want] of rows) {
    const got = losses(withLoss(2, link));
    assert.equal(got.length, 1, JSON.stringify(link));
    assert.ok(got[0].s.includes(want), `${JSON.stringify(link)}: ${got[0].s}`);
  }
});

test('a record without tcp, or with a clean line, gets the insights it got before', () => {
  for (const base of [example(), empty()]) {
    const before = QV.compute(base).insights;
    assert.deepEqual(losses(base), []);
    const clean = JSON.parse(JSON.stringify(base));
    clean.tcp = { down: { streams: 4 }, up: { streams: 3, retrans_pct: 0.1, counted: 'acked' } };
    assert.deepEqual(QV.compute(clean).insights, before);
    for (const odd of [null, 'x', [], { up: null }, { up: { retrans_pct: -1 } }]) {
      const r = JSON.parse(JSON.stringify(base));
      r.tcp = odd;
      assert.deepEqual(QV.compute(r).insights, before, JSON.stringify(odd));
    }
  }
});

test('loss while the queue was full is the queue\'s own, not the line\'s', () => {
  const at = (rtt, latency) => {
    const r = withLoss(3);
    r.latency = Object.assign({}, r.latency, latency || { ok: true, median_ms: 20 });
    if (rtt === undefined) delete r.tcp.up.rtt_ms;
    else r.tcp.up.rtt_ms = rtt;
    return losses(r).length;
  };
  assert.equal(QV.LOSS.fullQueueTimes, 1.5);
  assert.equal(at(29.9), 1);
  assert.equal(at(30), 0);
  assert.equal(at(250), 0);
  // Without either figure the share alone decides.
  assert.equal(at(undefined), 1);
  assert.equal(at(250, { ok: false, median_ms: 0 }), 1);
  assert.equal(at(250, { ok: true, median_ms: 0 }), 1);
});

test('a clean line whose short queue overflows is not called lossy, a lossy line still is', () => {
  // Uploads as measured on emulated lines: resend share, TCP's round trip
  // and the idle latency beside it.
  const rows = [
    ['20/5 Mbit/s, 40 ms, 50 ms queue, no loss', 1.10, 75.2, 41.0, false],
    ['20/5 Mbit/s, 40 ms, 50 ms queue, no loss', 0.96, 84.2, 41.0, false],
    ['10/2 Mbit/s, 40 ms, 50 ms queue, no loss', 4.51, 96.7, 41.0, false],
    ['100/20 Mbit/s, 20 ms, 1 % loss', 0.89, 23.6, 21.2, true],
    ['100/20 Mbit/s, 20 ms, 1 % loss', 1.38, 23.2, 21.1, true],
    ['50/10 Mbit/s, 40 ms, 1 % loss', 1.57, 50.0, 41.0, true]
  ];
  for (const [line, pct, rtt, idle, shown] of rows) {
    const r = withLoss(pct);
    r.tcp.up.rtt_ms = rtt;
    r.latency = Object.assign({}, r.latency, { ok: true, median_ms: idle });
    assert.equal(losses(r).length, shown ? 1 : 0, `${line}: ${pct} % at ${rtt} ms`);
  }
});
