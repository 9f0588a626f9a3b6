'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { empty } = require('./helpers/records.js');

// A record whose line identification is the given fields over an Israeli
// address with nothing else known.
function rec(net, extra) {
  const r = empty();
  Object.assign(r.net, { ip: '192.0.2.7', country: 'IL' }, net);
  return Object.assign(r, extra || {});
}
const pick = (li, keys) => Object.fromEntries(keys.map((k) => [k, li[k]]));

test('provider table has all 35 AS numbers with names and kinds', () => {
  assert.equal(Object.keys(QV.ISPS).length, 35);
  const spot = [[8203, 'בזק בינלאומי', 'wired'], [1680, "סלקום / נטוויז'ן", 'mixed'], [5486, 'פרטנר (012 סמייל)', 'wired'],
    [21450, 'HOT מובייל', 'cell'], [42925, 'אינטרנט רימון', ''], [209472, 'Annatel', ''], [21145, 'IBC (אנלימיטד)', 'fiber'],
    [50463, 'טריפל C', 'wired'], [201073, 'yes', '']];
  for (const [as, name, kind] of spot) assert.deepEqual(QV.ISPS[as], { name, kind }, `AS${as}`);
  assert.deepEqual(QV.FILTER_WORDS.map((w) => w[0]), ['netfree', 'rimon', 'etrog', 'enativ', 'nativ', 'hadran']);
});

test('provider, connection and filter guesses', () => {
  const cases = [
    ['mixed provider with no keyword', rec({ asn: 12400, org: 'Partner Communications' }),
      { isp: 'פרטנר', ispSub: 'Partner Communications · AS12400', conn: 'לא ניתן לקבוע', connSub: 'הספק נותן גם קווי וגם סלולרי', kind: '' }],
    ['ftth in the reverse name', rec({ asn: 8551, org: 'Bezeq International', ptr: 'host-1.ftth.bezeqint.net', whois: 'BEZEQINT-POOL' }),
      { conn: 'קווי: סיבים אופטיים', connSub: 'לפי רישום כתובת ה-IP', kind: 'fiber' }],
    ['ftthx is no whole word: the table kind decides', rec({ asn: 8551, ptr: 'host-1.ftthx.bezeqint.net' }),
      { conn: 'קווי', connSub: 'סיבים, כבלים או DSL: לא ניתן לדעת מהכתובת', kind: 'wired' }],
    ['wired with a fast upload', rec({ asn: 6810 }, { bandwidth: { down: { ok: true, mbps: 500 }, up: { ok: true, mbps: 50 } } }),
      { conn: 'קווי: כנראה סיבים', connSub: 'לפי מהירות ההעלאה', kind: 'wired' }],
    ['lte in whois wins over a fiber provider', rec({ asn: 213487, whois: 'GFIBER-LTE-BACKUP' }),
      { isp: 'GFiber', conn: 'סלולרי', connSub: 'לפי רישום טווח הכתובות', kind: 'cell' }],
    ['whois comes before the reverse name', rec({ whois: 'VDSL-CUSTOMERS', ptr: 'x.cable.example' }),
      { conn: 'קווי: DSL (קו טלפון)', connSub: 'לפי רישום טווח הכתובות', kind: 'dsl' }],
    ['list order within one text: cell before cable', rec({ ptr: 'docsis-mobile-7.example' }),
      { conn: 'סלולרי', connSub: 'לפי רישום כתובת ה-IP', kind: 'cell' }],
    ['a cellular word in the organisation', rec({ org: 'Golan Mobile Ltd', ptr: 'static.example' }),
      { isp: 'Golan Mobile Ltd', ispSub: '', conn: 'סלולרי', connSub: 'הספק הוא ספק סלולרי', kind: 'cell' }],
    ['only CELL words count in the organisation', rec({ org: 'Cable Net' }), { conn: 'לא ניתן לקבוע', connSub: '', kind: '' }],
    ['fiber kind from the table', rec({ asn: 204160 }), { conn: 'קווי: סיבים אופטיים', connSub: 'הספק הוא ספק סיבים', kind: 'fiber' }],
    ['cellular link wins, carrier and NetFree prefixes', rec({ asn: 8551, org: 'Bezeq International', ptr: 'a.ftth.example',
      local: 'cellular', carrier: 'Pelephone', netfree_isp: 'בזק' }),
      { isp: 'בזק בינלאומי', ispSub: 'לפי נטפרי: בזק · רשת סלולרית: Pelephone · Bezeq International · AS8551',
        conn: 'סלולרי', connSub: 'המכשיר מחובר ישירות לרשת סלולרית', kind: 'fiber' }],
    ['carrier without a cellular link is ignored', rec({ asn: 6810, carrier: 'Cellcom', local: 'wifi' }),
      { ispSub: 'AS6810', connSub: 'סיבים, כבלים או DSL: לא ניתן לדעת מהכתובת · המכשיר מחובר ב-Wi-Fi' }],
    ['ethernet alone is the small print', rec({ local: 'ethernet' }), { conn: 'לא ניתן לקבוע', connSub: 'המחשב מחובר בכבל רשת' }],
    ['abroad with an unknown AS', rec({ asn: 64500, org: 'Some Host GmbH', country: 'DE' }),
      { isp: 'Some Host GmbH', ispSub: 'כתובת מחוץ לישראל (DE): ייתכן VPN או שרת סינון' }],
    ['abroad without an organisation', rec({ country: 'US' }), { isp: 'לא מזוהה' }],
    ['no address at all', rec({ ip: '', country: '' }), { isp: 'לא זוהה', ispSub: 'לא התקבלה כתובת IP', ip: '', ip6: '' }],
    ['unknown Israeli provider', rec({ asn: 64501, org: 'Tiny ISP' }), { isp: 'Tiny ISP', ispSub: 'AS64501' }],
    ['a filter name hides an unknown provider', rec({ asn: 64501, org: 'Rimon Internet' }),
      { isp: 'ספק לא מזוהה', ispSub: 'Rimon Internet · AS64501', filter: 'רימון', filterSub: 'לפי כתובת ה-IP', filtered: true }],
    ['IPv6 line with its IPv4 address', rec({ ip: '2001:db8::1', ip4: '198.51.100.9' }), { ip: '198.51.100.9', ip6: '2001:db8::1' }],
    ['same address twice is no IPv6', rec({ ip: '198.51.100.9', ip4: '198.51.100.9' }), { ip: '198.51.100.9', ip6: '' }]
  ];
  for (const [name, r, want] of cases) {
    assert.deepEqual(pick(QV.lineInfo(r), Object.keys(want)), want, name);
  }
});

test('filter guesses: certificates, NetFree endpoint, address words', () => {
  const cert = (name) => ({ env: Object.assign(empty().env, { filter: { detected: true, name, issuer: 'CN=x' } }) });
  const cases = [
    ['named by certificates, NetFree too: the certificate name stays', rec({ netfree: true }, cert('Etrog')),
      { filter: 'Etrog', filterSub: 'לפי תעודות האבטחה בקו', filtered: true }],
    ['unnamed by certificates with NetFree: NetFree', rec({ netfree: true }, cert('')),
      { filter: 'נטפרי', filterSub: 'לפי כתובת פנימית של נטפרי' }],
    ['unnamed by certificates, a word in the reverse name names it', rec({ ptr: 'gw.hadran.example' }, cert('')),
      { filter: 'הדרן', filterSub: 'לפי כתובת ה-IP' }],
    ['unnamed by certificates, no word', rec({}, cert('')), { filter: 'סינון מפענח (לא מזוהה)', filterSub: 'לפי תעודות האבטחה בקו', filtered: true }],
    ['whole words, first in list order', rec({ org: 'ENATIV-RIMON' }), { filter: 'רימון' }],
    ['enativ gives נתיב', rec({ ptr: 'x.enativ.net' }), { filter: 'נתיב' }],
    ['nothing found', rec({}), { filter: 'לא זוהה', filterSub: 'ייתכן קו פתוח או סינון שלא מחליף תעודות', filtered: false }],
    ['nothing found in a browser', rec({}, { mode: 'web' }), { filter: 'לא זוהה', filterSub: 'מהדפדפן מזהים רק חלק מהסינונים' }]
  ];
  for (const [name, r, want] of cases) {
    assert.deepEqual(pick(QV.lineInfo(r), Object.keys(want)), want, name);
  }
});

test('lineInfo and lineCard survive a missing or malformed net part', () => {
  for (const net of [undefined, null, 'x', [], { asn: '8551', ip: 7, org: { a: 1 } }]) {
    const r = empty();
    r.net = net;
    const li = QV.lineInfo(r);
    assert.equal(typeof li.isp, 'string');
    assert.equal(typeof li.conn, 'string');
  }
  const r = empty();
  delete r.net;
  assert.equal(QV.lineCard(r), '');
});

test('lineCard escapes every text and shows "–" or "לא זוהתה" for empty values', () => {
  const r = rec({ ip: '', org: '<b>x</b>', whois: '' });
  r.net.netfree_isp = '<img src=x onerror=alert(1)>';
  const html = QV.lineCard(r);
  assert.ok(html.includes('החיבור שלך'));
  assert.ok(!/<img|<b>x/.test(html), html);
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(html.includes('לא זוהתה'));
});

test('a precise kind of line in any text beats a plain wired word in another', () => {
  const up = (mbps) => ({ bandwidth: { down: { ok: true, mbps: 500 }, up: { ok: true, mbps } } });
  const cases = [
    ['the sample line: broadband range, ftth name', rec({ asn: 8551, ptr: '85-130-10-20.ftth.bezeqint.net',
      whois: 'BEZEQINT-CUSTOMERS || BEZEQINT-BROADBAND-POOL' }), 'קווי: סיבים אופטיים', 'לפי רישום כתובת ה-IP', 'fiber'],
    ['broadband name, vdsl range', rec({ whois: 'VDSL-POOL', ptr: 'bb-1.example' }), 'קווי: DSL (קו טלפון)', 'לפי רישום טווח הכתובות', 'dsl'],
    ['bb range, cable name', rec({ whois: 'BB-RANGE', ptr: 'x.cable.example' }), 'קווי: כבלים', 'לפי רישום כתובת ה-IP', 'cable'],
    ['broadband range, mobile in the organisation', rec({ org: 'Golan Mobile', whois: 'BROADBAND' }), 'סלולרי', 'הספק הוא ספק סלולרי', 'cell'],
    ['broadband range, fiber provider in the table', rec({ asn: 204160, whois: 'BROADBAND-POOL' }), 'קווי: סיבים אופטיים', 'הספק הוא ספק סיבים', 'fiber'],
    ['broadband range, cellular provider in the table', rec({ asn: 16116, whois: 'BROADBAND' }), 'סלולרי', 'הספק הוא ספק סלולרי', 'cell'],
    ['only broadband: wired, cannot tell', rec({ whois: 'BROADBAND-POOL', ptr: 'host.example' }), 'קווי', 'סיבים, כבלים או DSL: לא ניתן לדעת מהכתובת', 'wired'],
    ['only bb in the name, fast upload', rec({ ptr: 'bb-7.example' }, up(80)), 'קווי: כנראה סיבים', 'לפי מהירות ההעלאה', 'wired'],
    ['broadband range of a mixed provider: wired', rec({ asn: 12400, whois: 'BROADBAND' }), 'קווי', 'סיבים, כבלים או DSL: לא ניתן לדעת מהכתובת', 'wired'],
    ['lte range still wins over ftth name', rec({ whois: 'LTE-POOL', ptr: 'a.ftth.example' }), 'סלולרי', 'לפי רישום טווח הכתובות', 'cell']
  ];
  for (const [name, r, conn, connSub, kind] of cases) {
    assert.deepEqual(pick(QV.lineInfo(r), ['conn', 'connSub', 'kind']), { conn, connSub, kind }, name);
  }
});

test('filter words count only as whole words of the organisation or the reverse name', () => {
  const cases = [
    ['Alternative Networks Ltd', {}, 'לא זוהה', false],
    ['Alternative Networks Ltd', { asn: 64501 }, 'לא זוהה', false],
    ['Nativ Internet', {}, 'נתיב', true],
    ['', { ptr: 'gw-1.enativ.net' }, 'נתיב', true],
    ['Limonrimon Ltd', {}, 'לא זוהה', false],
    ['NetFreeish Hosting', {}, 'לא זוהה', false],
    ['', { ptr: 'static.netfree.link' }, 'נטפרי', true],
    ['HADRAN_NET', {}, 'הדרן', true]
  ];
  for (const [org, net, filter, filtered] of cases) {
    const li = QV.lineInfo(rec(Object.assign({ org }, net)));
    assert.deepEqual([li.filter, li.filtered], [filter, filtered], `${org} ${JSON.stringify(net)}`);
  }
  // The provider is no longer hidden behind "ספק לא מזוהה".
  assert.equal(QV.lineInfo(rec({ org: 'Alternative Networks Ltd', asn: 64501 })).isp, 'Alternative Networks Ltd');
});

test('provider small print: no dangling separator when the organisation is empty', () => {
  const cases = [
    ['table AS, no organisation', { asn: 8551 }, 'AS8551'],
    ['table AS with organisation', { asn: 8551, org: 'Bezeq International' }, 'Bezeq International · AS8551'],
    ['unknown provider, organisation only', { org: 'Tiny ISP' }, ''],
    ['filter hides the provider, no organisation', { asn: 64501, ptr: 'x.rimon.net' }, 'AS64501'],
    ['filter hides the provider, no AS', { org: 'Rimon Internet' }, 'Rimon Internet'],
    ['cellular carrier before an AS alone', { asn: 6810, local: 'cellular', carrier: 'Partner' }, 'רשת סלולרית: Partner · AS6810'],
    ['NetFree provider before an AS alone', { asn: 8551, netfree_isp: 'בזק' }, 'לפי נטפרי: בזק · AS8551']
  ];
  for (const [name, net, want] of cases) {
    const sub = QV.lineInfo(rec(net)).ispSub;
    assert.equal(sub, want, name);
    assert.ok(!/^ ·|· $/.test(sub), name);
  }
});

test('the line card shows the provider the filtering service reports', () => {
  // The line part as the identification writes it inside the service, on
  // the recorded answers of tests/line/fixtures (GeoJS, the user endpoint,
  // the provider endpoint, RIPEstat).
  const r = empty();
  Object.assign(r.net, {
    ip: '85.197.30.30', asn: 8422, org: 'NetCologne GmbH', country: 'DE', source: 'geojs',
    whois: 'NC-DIAL-IN-POOL | NetCologne dynamic IP Pool | Am Coloneum 9 | D-50829 Koeln',
    netfree: true, netfree_isp: 'Telzar 019 International Telecommunications Services LTD'
  });
  const html = QV.lineCard(r);
  assert.ok(html.includes('לפי נטפרי: Telzar 019 International Telecommunications Services LTD'), html);
  assert.ok(html.includes('לפי כתובת פנימית של נטפרי'), html);
  // Without the service's word the card names no filter's provider.
  const outside = empty();
  Object.assign(outside.net, { ip: '85.197.30.30', asn: 8422, org: 'NetCologne GmbH', country: 'DE', netfree: false, netfree_isp: '' });
  assert.ok(!QV.lineCard(outside).includes('לפי נטפרי'));
});
