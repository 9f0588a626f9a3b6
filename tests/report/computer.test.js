'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { empty, example } = require('./helpers/records.js');

const isComputer = (s) => s.includes('ייתכן שהמחשב, לא הקו');
const isOther = (s) => s.includes('תוכנה אחרת במחשב השתמשה בקו');
const pick = (r, is) => QV.compute(r).insights.filter((i) => is(i.s));

// A run with the computer's figures: the download's rate, and what the
// record's `computer` says of it.
function withComputer(down, computer) {
  const r = example();
  r.bandwidth.down = Object.assign({}, r.bandwidth.down, { ok: true, mbps: down });
  r.computer = Object.assign({ cores: 4, down: {}, up: {} }, computer);
  return r;
}

test('the computer insight: near the local ceiling, a program given less than a processor, a busy computer', () => {
  assert.equal(QV.COMPUTER.ceilingShare, 0.7);
  assert.equal(QV.COMPUTER.busyPct, 90);
  const rows = [
    // the case, download Mbps, computer, shown, words the text gives
    // The lab's 1000/1000 line, unconfined: a tenth of the ceiling.
    ['unconfined, a fast computer', 951, { ceiling_mbps: 8669, ceiling_cpu_pct: 129.8,
      down: { system_pct: 44.8, process_pct: 60.9 } }, false],
    ['at 69 % of the ceiling', 690, { ceiling_mbps: 1000 }, false],
    ['at 70 % of the ceiling', 700, { ceiling_mbps: 1000 }, true, ['70%', '1000 Mbps']],
    ['above the ceiling (the ceiling read low)', 1200, { ceiling_mbps: 1000 }, true, ['120%']],
    // A quarter of one core on the lab's line.
    ['a quarter core', 828, { ceiling_mbps: 1715, ceiling_cpu_pct: 31.5,
      down: { system_pct: 42.4, process_pct: 25 } }, true, ['32% ממעבד אחד']],
    // A slow line on the same confined computer: the download took little of it.
    ['a slow line on a quarter core', 48, { ceiling_mbps: 1715, ceiling_cpu_pct: 31.5,
      down: { process_pct: 3.1 } }, false],
    // A computer that gave a processor to spare: the program's share says nothing.
    ['a download that took much of a many-core computer', 2300, { ceiling_mbps: 9000, ceiling_cpu_pct: 119,
      down: { process_pct: 180 } }, false],
    ['every processor busy in the download', 300, { ceiling_mbps: 9000, down: { system_pct: 95.2 } }, true, ['95%']],
    ['every processor busy in the upload', 300, { ceiling_mbps: 9000, up: { system_pct: 91 } }, true, ['91%']],
    ['busy, but not that busy', 300, { ceiling_mbps: 9000, down: { system_pct: 90 }, up: { system_pct: 85 } }, false],
    // Wine: no figures at all, nothing to say.
    ['no figures', 300, {}, false],
    ['odd figures', 300, { ceiling_mbps: '100', ceiling_cpu_pct: -5, down: { system_pct: '99', process_pct: 50 } }, false]
  ];
  for (const [name, down, computer, shown, texts] of rows) {
    const got = pick(withComputer(down, computer), isComputer);
    assert.equal(got.length, shown ? 1 : 0, name);
    if (!shown) continue;
    assert.equal(got[0].t, 'warn');
    for (const words of (texts || []).concat(['לסגור תוכנות כבדות', 'בכבל רשת', 'ממחשב אחר']))
      assert.ok(got[0].s.includes(words), `${name}: ${words} in ${got[0].s}`);
  }
});

test('the computer insight needs a download that gave a rate, and leaves the figure as measured', () => {
  const r = withComputer(700, { ceiling_mbps: 800 });
  r.bandwidth.down.ok = false;
  assert.deepEqual(pick(r, isComputer), []);
  const shown = withComputer(700, { ceiling_mbps: 800 });
  const bare = withComputer(700, {});
  delete bare.computer;
  assert.equal(typeof QV.compute(shown).total, 'number');
  assert.equal(QV.compute(shown).total, QV.compute(bare).total);
  assert.deepEqual(QV.compute(shown).comps, QV.compute(bare).comps);
});

test('other traffic on the computer: the record decides, the page says how much in each direction', () => {
  const rows = [
    [{ down: { iface_mbps: 878.4, own_mbps: 669.2, other_mbps: 209.2 } }, ['כ-209 Mbps בזמן בדיקת ההורדה']],
    [{ up: { other_mbps: 12.4 } }, ['כ-12 Mbps בזמן בדיקת ההעלאה']],
    [{ down: { other_mbps: 50 }, up: { other_mbps: 3 } }, ['כ-50 Mbps בזמן בדיקת ההורדה ו-כ-3 Mbps']],
    // The interface and the program alike: nothing to say.
    [{ down: { iface_mbps: 999.9, own_mbps: 999.8 }, up: { iface_mbps: 996.7, own_mbps: 996.6 } }, null],
    [{ down: { other_mbps: 0 } }, null],
    [{ down: { other_mbps: '50' } }, null],
    [{}, null]
  ];
  for (const [computer, texts] of rows) {
    const got = pick(withComputer(500, computer), isOther);
    assert.equal(got.length, texts ? 1 : 0, JSON.stringify(computer));
    if (!texts) continue;
    for (const words of texts.concat(['עדכון', 'סנכרון', 'וידאו']))
      assert.ok(got[0].s.includes(words), `${words} in ${got[0].s}`);
  }
});

test('a record without computer, or with an odd one, gets the insights it got before', () => {
  for (const base of [example(), empty()]) {
    const before = QV.compute(base).insights;
    for (const odd of [null, 'x', [], { down: null, up: 5 }, { ceiling_mbps: null }]) {
      const r = JSON.parse(JSON.stringify(base));
      r.computer = odd;
      assert.deepEqual(QV.compute(r).insights, before, JSON.stringify(odd));
    }
  }
});
