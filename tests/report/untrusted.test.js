'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { empty, site } = require('./helpers/records.js');

const ADVICE = 'סינון בודק את התעבורה המאובטחת בקו, אבל תעודת האבטחה שלו לא מותקנת במחשב הזה';
const NO_FILTER = 'לא זוהה סינון מפענח';

// A record whose first `failed` sites failed their certificate check, of
// `secure` sites in all, with `carried` of them under one issuer.
function run({ failed, carried, secure = failed + 2, issuer = 'Campus Filter Ltd / Campus Root', other = 0 }) {
  const r = empty();
  for (let i = 0; i < secure; i++) {
    r.sites.push(i < failed
      ? site('S' + i, 'il', 0, { ok: false, status: 0, dns_ms: 0, tcp_ms: 0, tls_ms: 0, ttfb_ms: 0, bytes: 0, err: 'tls-cert' })
      : site('S' + i, 'il', 400));
  }
  r.loaded = null;
  r.tls_untrusted = { issuer: carried ? issuer : '', sites: carried, of: secure, other_name: other };
  return r;
}

const advice = (r) => QV.compute(r).insights.filter((i) => i.s.startsWith(ADVICE));

test('the install advice needs 8 failures and 80 % of them under one issuer', () => {
  const rows = [
    ['7 failed, all one issuer', { failed: 7, carried: 7 }, false],
    ['8 failed, all one issuer', { failed: 8, carried: 8 }, true],
    ['10 failed, 8 share (80 %)', { failed: 10, carried: 8 }, true],
    ['100 failed, 79 share', { failed: 100, carried: 79, secure: 100 }, false],
    ['100 failed, 80 share', { failed: 100, carried: 80, secure: 100 }, true],
    // The issuer names a known filter: the share does not matter, the count does.
    ['10 failed, 3 under a NetFree issuer', { failed: 10, carried: 3, issuer: 'NetFree Ltd / NetFree Root' }, true],
    ['7 failed, all under a NetFree issuer', { failed: 7, carried: 7, issuer: 'NetFree Ltd / NetFree Root' }, false],
    // A portal's certificate names the portal, not the sites: nothing carried.
    ['10 failed, all another name', { failed: 10, carried: 0, other: 10 }, false]
  ];
  for (const [what, failures, shown] of rows) {
    const got = advice(run(failures));
    assert.equal(got.length, shown ? 1 : 0, what);
    assert.equal(QV.untrustedFilter(run(failures)) !== null, shown, what);
  }
});

test('the advice names the issuer and the filter, and replaces "no filter found"', () => {
  const r = run({ failed: 10, carried: 10, secure: 12 });
  const list = QV.compute(r).insights;
  assert.deepEqual(advice(r), [{ t: 'bad', s: ADVICE + ', ולכן אתרים מאובטחים נכשלים (10 מתוך 12, מנפיק התעודה: ' +
    'Campus Filter Ltd / Campus Root). הפתרון: להתקין במחשב את תעודת האבטחה של שירות הסינון.' }]);
  assert.equal(list.filter((i) => i.s.startsWith(NO_FILTER)).length, 0);
  const named = advice(run({ failed: 9, carried: 9, issuer: 'Rimon Internet / Rimon CA' }))[0].s;
  assert.ok(named.endsWith('את תעודת האבטחה של רימון.'), named);
  // The line card says it too.
  const li = QV.lineInfo(r);
  assert.equal(li.filter, 'סינון מפענח (לא מזוהה)');
  assert.equal(li.filterSub, 'תעודת הסינון לא מותקנת במחשב הזה');
  assert.ok(li.filtered);
  assert.equal(QV.lineInfo(run({ failed: 9, carried: 9, issuer: 'Rimon Internet / Rimon CA' })).filter, 'רימון');
  // The page escapes the issuer like any text of the record.
  const hostile = run({ failed: 10, carried: 10, issuer: '<img src=x> / CA' });
  assert.ok(QV.esc(advice(hostile)[0].s).includes('&lt;img src=x&gt;'));
});

test('no advice from an older record, a detected filter, or the browser variant', () => {
  const older = run({ failed: 10, carried: 10 });
  delete older.tls_untrusted;
  assert.equal(advice(older).length, 0);
  assert.equal(QV.lineInfo(older).filter, 'לא זוהה');
  for (const bad of [null, 'x', [], { issuer: 5, sites: 'ten' }]) {
    const r = run({ failed: 10, carried: 10 });
    r.tls_untrusted = bad;
    assert.equal(advice(r).length, 0, JSON.stringify(bad));
  }
  const detected = run({ failed: 10, carried: 10 });
  detected.env.filter = { detected: true, name: 'NetFree', issuer: 'NetFree / CA' };
  assert.equal(advice(detected).length, 0);
  assert.equal(QV.lineInfo(detected).filter, 'NetFree');
  const web = run({ failed: 10, carried: 10 });
  web.mode = 'web';
  assert.equal(advice(web).length, 0);
});

test('thresholds live in one table', () => {
  assert.deepEqual(QV.UNTRUSTED, { minFailed: 8, share: 0.8 });
});

test('secure-connection failures: the program\'s own labels in their words, a library\'s text as a failed handshake', () => {
  const own = QV.statusCell({ ok: false, err: 'tls: certificate too large' });
  assert.ok(own.includes('(<span class="qv-cause" data-kind="tls">תעודת האבטחה של השרת גדולה מדי</span>)' +
    '<small class="qv-err" dir="ltr" title="tls: certificate too large">tls: certificate too large</small>'), own);
  // The last 80 bytes of a library's text: its cut first word is left out, the rest is markup-safe.
  const tail = QV.statusCell({ ok: false, err: 'hake: OpenSSL/3.0.22: error:0A000410:SSL routines::sslv3 alert <handshake> failure' });
  assert.ok(tail.includes('(<span class="qv-cause" data-kind="tls">החיבור המוצפן נכשל</span>)'), tail);
  assert.ok(!tail.includes('hake') && !tail.includes('<handshake>'), tail);
});

test('an issuer that holds a host name and a figure stays one left-to-right box in the diagnosis', () => {
  const issuer = 'filter.example.net Root 2';
  const card = QV.untrustedCard(run({ failed: 10, carried: 10, issuer }));
  const box = `<span class="qv-iss" dir="ltr">${issuer}</span>`;
  assert.equal(card.split(box).length - 1, 2, card);
  assert.ok(!card.includes('qv-name'), card);
});
