'use strict';
// What the reader sees, character by character: each case's page is opened
// in headless Chromium, every character's box is measured on screen, and a
// line's characters, taken from left to right, are compared with the string
// the line must show. The expected strings are written in reading order as
// units: a plain string is right-to-left text (its characters land on
// screen in reverse), an L() unit reads left to right as written.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { joinTemplate, fillTemplate } = require('./helpers/template.js');
const { CHROMIUM, launchBrowser } = require('./helpers/browser.js');
const { example, empty, site } = require('./helpers/records.js');

const L = (s) => ({ ltr: s });
// The characters of a right-to-left line whose units are in reading order,
// from the screen's left edge to its right.
function onScreen(units) {
  return units.slice().reverse().map((u) => (typeof u === 'string' ? [...u].reverse().join('') : u.ltr)).join('');
}

function server(addr, own, cached, uncached) {
  return { addr, own, cached_ms: cached, uncached_ms: uncached, failed: own && cached === null ? 6 : 0 };
}
const V6 = '2606:4700:4700::1111';
const PUBLICS = [server('8.8.8.8', false, 21.4, 40), server('1.1.1.1', false, 9.2, 30)];
function withDns(own, publics = PUBLICS) {
  const r = example();
  r.dns = { servers: [own].concat(publics), intercepted: false };
  return r;
}
function withLink(dbm) {
  const r = example();
  r.link = { kind: 'wifi', band_ghz: 5, signal_dbm: dbm, rx_mbps: 866, tx_mbps: 780, missing: [], withheld: [] };
  return r;
}
function withLoss(pct) {
  const r = example();
  r.tcp = { down: { streams: 4, rtt_ms: 24.1 }, up: { streams: 3, rtt_ms: 26.2, counted: 'acked', retrans_pct: pct } };
  return r;
}
function portal(host) {
  const r = empty();
  r.sites = ['A', 'B', 'C'].map((n) => site(n, 'il', 0, { ok: false, err: 'tls-cert', total_ms: 0 }));
  r.reach = { verdict: 'portal', link: true, route: true, gateway_ms: 2, dns_ok: true, dns_ms: 4.2, ip_ok: true, portal_host: host };
  return r;
}

// [case, record, element (its text holds `has`), units of the line that must be seen (whole line, or `part` of one)]
const CASES = [
  ['the DNS line with the computer\'s server answering', withDns(server('192.168.1.1', true, 14.4, 80)), '.qv-dns', 'DNS',
    [L('DNS'), ': ', L('14 ms'), ' (ציבורי הכי מהיר: ', L('1.1.1.1'), ', ', L('9 ms'), ')'], 'line'],
  ['the DNS line with the computer\'s server silent', withDns(server('192.168.1.1', true, null, null)), '.qv-dns', 'DNS',
    [L('DNS'), ': שרת ה-', L('DNS'), ' של המחשב לא ענה (ציבורי הכי מהיר: ', L('1.1.1.1'), ', ', L('9 ms'), ')'], 'line'],
  ['the DNS line with an IPv6 resolver the fastest', withDns(server('192.168.1.1', true, 14.4, 80), [server(V6, false, 9.2, 30)]),
    '.qv-dns', 'DNS', [L('DNS'), ': ', L('14 ms'), ' (ציבורי הכי מהיר: ', L(V6), ', ', L('9 ms'), ')'], 'line'],
  ['a signal of −52 dBm in the line card', withLink(-52), '.qv-link', 'dBm',
    [L('Wi-Fi 5 GHz'), ' · אות חזק (', L('\u221252 dBm'), ') · קישור ', L('866 Mbps')], 'line'],
  ['a weak signal in its insight', withLink(-76), '.qv-ins li', 'dBm',
    ['האות האלחוטי (', L('Wi-Fi'), ') חלש (', L('\u221276 dBm'), '), ולכן'], 'part'],
  ['a loss percentage', withLoss(1.8), '.qv-ins li', 'חבילות', ['הקו מאבד חבילות: ', L('1.8%'), ' מהנתונים'], 'part'],
  ['a hyphenated portal host after the Hebrew prefix', portal('wifi.hotel-example.co.il'), '.qv-reach-do', 'hotel',
    ['והתחברו לרשת ב-', L('wifi.hotel-example.co.il'), ', ואז'], 'part'],
  ['an IPv6 address inside a Hebrew sentence', withDns(server('192.168.1.1', true, 14, 300), [server(V6, false, 9, 30)]),
    '.qv-ins li', V6, ['השרת הציבורי המהיר ביותר (', L(V6), ') עונה ב-', L('30 ms'), '.'], 'part']
];

// The characters of each line of the element, from left to right on screen.
function readLines(el) {
  const chars = [];
  const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let t = walk.nextNode(); t; t = walk.nextNode()) {
    for (let i = 0; i < t.length; i++) {
      const r = document.createRange();
      r.setStart(t, i);
      r.setEnd(t, i + 1);
      const box = r.getClientRects()[0];
      if (box && box.width > 0) chars.push({ c: t.data[i], x: box.left + box.width / 2, y: box.top + box.height / 2, h: box.height });
    }
  }
  chars.sort((a, b) => a.y - b.y);
  const lines = [];
  for (const ch of chars) {
    const line = lines[lines.length - 1];
    if (line && Math.abs(ch.y - line.y) < ch.h / 2) line.chars.push(ch);
    else lines.push({ y: ch.y, chars: [ch] });
  }
  return lines.map((l) => l.chars.sort((a, b) => a.x - b.x).map((ch) => ch.c).join('').replace(/\u00a0/g, ' ').trim());
}

const skip = fs.existsSync(CHROMIUM) ? false : `no Chromium at ${CHROMIUM}`;

describe('right-to-left text as it is seen', { skip, timeout: 120000 }, () => {
  let browser, dir;
  const template = joinTemplate();
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bidi-'));
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  let serial = 0;
  // wide: the column as wide as the window, so that a sentence is one line.
  async function open(record, width, wide) {
    const file = path.join(dir, `p${++serial}.html`);
    let html = fillTemplate(template, record);
    if (wide) html = html.replace('</head>', '<style>.qv-wrap { max-width: none; }</style></head>');
    fs.writeFileSync(file, html);
    const context = await browser.newContext({ viewport: { width, height: 900 }, locale: 'he-IL' });
    await context.route('**/*', (route) => (/^(file|data):/.test(route.request().url()) ? route.continue() : route.abort()));
    const page = await context.newPage();
    await page.goto('file://' + file);
    await page.evaluate(() => document.fonts.ready);
    return { page, context };
  }
  async function linesOf(page, sel, has) {
    // The reader runs in the page, which gets it as its source text.
    return page.$$eval(sel, (els, [src, needle]) => {
      const read = new Function('return ' + src)();
      const el = els.find((e) => e.textContent.includes(needle));
      return el ? read(el) : null;
    }, [readLines.toString(), has]);
  }

  for (const [what, record, sel, has, units, whole] of CASES) {
    test(what, async () => {
      const { page, context } = await open(record, 3000, true);
      const lines = await linesOf(page, sel, has);
      assert.ok(lines, `${what}: no ${sel} holding ${has}`);
      const want = onScreen(units);
      if (whole === 'line') assert.deepEqual(lines, [want], what);
      else assert.ok(lines.some((l) => l.includes(want)), `${what}:\n  want ${want}\n  seen ${lines.join('\n       ')}`);
      await context.close();
    });
  }

  test('on a phone a host name and an address stay whole on their line', async () => {
    for (const width of [320, 390]) {
      for (const [record, sel, name] of [[portal('wifi.hotel-example.co.il'), '.qv-reach-do', 'wifi.hotel-example.co.il'],
        [withDns(server('192.168.1.1', true, 14, 300), [server(V6, false, 9, 30)]), '.qv-ins li', V6]]) {
        const { page, context } = await open(record, width);
        const lines = await linesOf(page, sel, name);
        assert.ok(lines.length > 1, `${width}: the sentence wraps, so a break could fall inside the name`);
        assert.equal(lines.filter((l) => l.includes(name)).length, 1, `${width}: ${lines.join(' / ')}`);
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width, `${width}: no sideways scroll`);
        await context.close();
      }
    }
  });
});
