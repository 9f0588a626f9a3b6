'use strict';
// The report page as the program writes it, opened in headless Chromium:
// sections, tables by mode, buttons and their bridge, copy and print, the
// gauge, hostile texts, screenshots and a PDF for people to look at, and an
// accessibility scan.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { joinTemplate, fillTemplate } = require('./helpers/template.js');
const QV = require('../../src/report/page.js');
const { example, empty, load, clone, site, download } = require('./helpers/records.js');

const { TOOL, ARTIFACTS, skip, useBrowser } = require('./helpers/browser.js');


function perfect() {
  const r = empty();
  r.sites = ['A', 'B', 'C'].map((n) => site(n, 'il', 300)).concat(['D', 'E'].map((n) => site(n, 'world', 250)));
  r.downloads = [download('Big', 150), download('Bigger', 400)];
  r.bandwidth.down = { ok: true, mbps: 200, bytes: 1, streams: 4, url: '' };
  r.bandwidth.up = { ok: true, mbps: 50, bytes: 1, streams: 3, url: '' };
  r.latency = { ok: true, url: '', samples: [20], median_ms: 20, jitter_ms: 3, lost: 0 };
  return r;
}

function webRecord() {
  const r = example();
  r.mode = 'web';
  r.env.proxy = 'proxy.example:3128';
  r.sites[0].skipped = true;
  r.sites[0].ok = false;
  return r;
}

describe('report page in a browser', { skip, timeout: 180000 }, () => {
  const session = useBrowser('qv-report-');

  let serial = 0;
  // Writes the record with the program's own tool and opens the page. Every
  // request off the disk is refused, so the page must stand on its own; the
  // requests are kept for inspection. opts.history: earlier records (an
  // array, or the element's text as is); opts.oldPage: the page without the
  // history element, as pages were written before it; opts.hang: outside
  // requests are held open instead of refused.
  async function open(record, opts = {}) {
    const n = ++serial;
    const json = path.join(session.workDir, `r${n}.json`);
    const html = path.join(session.workDir, `r${n}.html`);
    fs.writeFileSync(json, typeof record === 'string' ? record : JSON.stringify(record));
    const args = [json, html];
    if (opts.history !== undefined) {
      const hist = path.join(session.workDir, `h${n}.json`);
      fs.writeFileSync(hist, typeof opts.history === 'string' ? opts.history : JSON.stringify(opts.history));
      args.push(hist);
    }
    execFileSync(TOOL, args, { stdio: 'pipe' });
    if (opts.oldPage) {
      const text = fs.readFileSync(html, 'utf8');
      fs.writeFileSync(html, text.replace(/<script type="application\/json" id="qv-history">[^<]*<\/script>\n/, ''));
    }
    // The start time is shown in the viewer's zone; fix it so the row can be checked.
    const context = await session.browser.newContext({
      viewport: { width: opts.width || 1280, height: 900 }, locale: 'he-IL', timezoneId: 'Asia/Jerusalem',
      javaScriptEnabled: opts.js !== false
    });
    const requests = [];
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith('file:') || url.startsWith('data:')) return route.continue();
      requests.push(url);
      if (opts.hang) return undefined;
      return route.abort();
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('dialog', (d) => d.dismiss());
    if (opts.clock) await page.clock.install();
    if (opts.init) await page.addInitScript(opts.init);
    await page.goto('file://' + html, opts.goto || {});
    // Fake time stands still from here on, so the caption's 1800 ms can be stepped through.
    if (opts.clock) await page.clock.pauseAt(Date.now() + 60000);
    return { page, context, errors, requests, html };
  }

  const rootClasses = (page) => page.$$eval('#qv-root > *', (els) => els.map((e) => e.className));
  const kv = (page, title) => page.$$eval('.qv-details h3', (hs, title) => {
    const h = hs.find((x) => x.textContent === title);
    return [...h.nextElementSibling.querySelectorAll('tr')].map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]);
  }, title);
  const headsAfter = (page, title) => page.$$eval('.qv-details h3', (hs, title) => {
    const next = hs.find((x) => x.textContent === title).nextElementSibling;
    return next && next.tagName !== 'H3' ? [...next.querySelectorAll('thead th')].map((th) => th.textContent) : null;
  }, title);

  test('the program writes the joined template with the record in place of the placeholder', () => {
    // Also catches a stale build: the browser tests below would otherwise look at an older page.
    const r = example();
    const json = path.join(session.workDir, 'same.json');
    const html = path.join(session.workDir, 'same.html');
    fs.writeFileSync(json, JSON.stringify(r));
    execFileSync(TOOL, [json, html], { stdio: 'pipe' });
    const want = fillTemplate(joinTemplate(), r);
    const got = fs.readFileSync(html, 'utf8');
    assert.ok(got === want, `${TOOL} does not write src/report joined with the record; rebuild it (scripts/build)`);
  });

  test('a program record: sections in order, figures, tables, browser buttons', async () => {
    const { page, context, errors, requests } = await open(example());
    assert.deepEqual(await rootClasses(page),
      ['qv-card qv-verdict', 'qv-card qv-fix', 'qv-card qv-hero', 'qv-card qv-line', 'qv-card qv-comps', 'qv-card qv-ins', 'qv-card qv-details', 'qv-actions', 'qv-foot']);
    assert.equal(await page.title(), 'Tarsik Quorvel – דוח בדיקה');
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
    assert.equal(await page.textContent('.qv-phone'), '03-5551234');
    assert.match(await page.textContent('.qv-foot'), /Tarsik מחשבים · 03-5551234/);
    assert.equal(await page.getAttribute('.qv-gauge-val', 'stroke-dashoffset'), '100.0');
    assert.equal(await page.textContent('.qv-grade'), 'בינוני');
    assert.deepEqual(await page.$$eval('.kpi', (ks) => ks.map((k) => k.textContent)),
      ['הורדה גולמית100 Mbps', 'העלאה20 Mbps', 'הורדה אמיתית50 Mbps', 'אתר בארץ0.75 שניות', 'אתר בחו"ל1.10 שניות', 'זמן תגובה25 ms']);
    assert.deepEqual(await page.$$eval('.qv-comp-s', (s) => s.map((x) => x.textContent)), ['73', '64', '45', '85', '86', '77']);
    assert.equal(await page.getAttribute('.qv-comp', 'title'), 'מהירות הורדה של קבצים אמיתיים (דרייברים, התקנות) משרתים אמיתיים');
    // Each insight as the rules word it (a figure's unit held to it by a
    // no-break space); a sentence that reconciles it with another card follows it.
    assert.deepEqual(await page.$$eval('.qv-ins li', (l) => l.map((x) => {
      const own = x.cloneNode(true);
      own.querySelectorAll('.qv-rec').forEach((e) => e.remove());
      return [x.className, own.textContent.trimEnd().replace(/\u00a0/g, ' ')];
    })), QV.compute(example()).insights.map((i) => ['qv-' + i.t, i.s]));
    assert.equal(await page.$eval('details', (d) => d.open), false);
    assert.deepEqual(await page.$$eval('.qv-details h3', (h) => h.map((x) => x.textContent)),
      ['הורדות אמיתיות', 'אתרים ישראליים', 'אתרים בינלאומיים', 'רוחב פס ותגובתיות', 'סביבת הבדיקה']);
    assert.deepEqual(await headsAfter(page, 'אתרים ישראליים'), ['אתר', 'מצב', 'DNS', 'חיבור', 'הצפנה', 'בייט ראשון', 'הדף הגיע']);
    const dl = await page.$$eval('.qv-details table', (t) => [...t[0].querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(dl[0], ['NVIDIA Driver', 'תקין', '20', '95', '9.5 MB']);
    assert.deepEqual(dl[4], ['Game Demo', 'נחסם בסינון', '–', '95', '–']);
    assert.deepEqual(await kv(page, 'רוחב פס ותגובתיות'), [
      ['הורדה גולמית', '100 Mbps (4 ערוצים במקביל)'], ['העלאה גולמית', '20 Mbps'], ['זמן תגובה (חציון)', '25 ms'],
      ['תנודות (Jitter)', '5 ms'], ['בקשות שאבדו', '0'], ['שיעור הצלחה כולל', '94%'], ['ניצול הקו בפועל', '50%']]);
    const env = await kv(page, 'סביבת הבדיקה');
    assert.deepEqual(env.map((r) => r[0]), ['מועד', 'משך הבדיקה', 'סוג בדיקה', 'סינון מפענח', 'מחשב', 'כתובת IP',
      'כתובת IPv6', 'רשת (ASN)', 'רישום טווח הכתובות', 'רישום הכתובת (PTR)', 'גרסה']);
    assert.deepEqual(env[0], ['מועד', '2.3.2025 14:05']);
    assert.deepEqual(env.slice(1, 4).concat(env.slice(5, 8)), [['משך הבדיקה', '84.6 שניות'], ['סוג בדיקה', 'תוכנה (מדידה מלאה)'],
      ['סינון מפענח', 'לא זוהה'], ['כתובת IP', '85.130.10.20'], ['כתובת IPv6', '2a02:6680:1100::5'], ['רשת (ASN)', 'AS8551 Bezeq International']]);
    assert.deepEqual(await page.$$eval('.qv-actions button', (b) => b.map((x) => [x.id, x.className, x.textContent])),
      [['qv-copy', 'qv-btn', 'העתקת סיכום'], ['qv-print', 'qv-btn qv-btn2', 'הדפסה / PDF']]);
    assert.deepEqual(errors, []);
    assert.deepEqual(requests, [], 'nothing is asked from outside');

    await page.screenshot({ path: path.join(ARTIFACTS, 'report-1280.png'), fullPage: true });
    await page.$eval('details', (d) => { d.open = true; });
    await page.screenshot({ path: path.join(ARTIFACTS, 'report-1280-details.png'), fullPage: true });
    await page.emulateMedia({ media: 'print' });
    await page.pdf({ path: path.join(ARTIFACTS, 'report.pdf'), format: 'A4', printBackground: true });
    await context.close();
  });

  test('narrow screen: figures in two columns, line card in one, no sideways page scroll', async () => {
    const { page, context, errors } = await open(example(), { width: 390 });
    await page.$eval('details', (d) => { d.open = true; });
    const cols = (sel) => page.$eval(sel, (e) => getComputedStyle(e).gridTemplateColumns.split(' ').length);
    assert.equal(await cols('.qv-kpis'), 2);
    assert.equal(await cols('.qv-cells'), 1);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390);
    assert.equal(await page.$eval('.qv-gauge-num', (e) => getComputedStyle(e).fontSize), '50px');
    await page.screenshot({ path: path.join(ARTIFACTS, 'report-390.png'), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the computer\'s link in the line card, at desktop and phone widths', async () => {
    const r = example();
    r.link = { kind: 'wifi', band_ghz: 2.4, signal_dbm: -74, signal_pct: 52, rx_mbps: 65, tx_mbps: 58.5, channel: 6,
      phy: '802.11n', missing: [] };
    for (const width of [1280, 390]) {
      const { page, context, errors } = await open(r, { width });
      const line = page.locator('.qv-line .qv-link');
      assert.equal(await line.textContent(), 'Wi-Fi 2.4 GHz · אות חלש (−74\u00a0dBm) · קישור 65\u00a0Mbps');
      const box = await line.boundingBox();
      const card = await page.locator('.qv-line').boundingBox();
      assert.ok(box.x >= card.x && box.x + box.width <= card.x + card.width + 0.5, `width ${width}: inside its card`);
      // In the right-to-left card the kind of link reads first, at the right.
      const parts = await page.$$eval('.qv-link bdi', (b) => b.map((e) => e.getBoundingClientRect().right));
      if (width === 1280) assert.ok(parts[0] > parts[1] && parts[1] > parts[2], `parts in reading order: ${parts}`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
      assert.ok((await page.textContent('.qv-ins')).includes('האות האלחוטי (Wi-Fi) חלש'));
      await page.screenshot({ path: path.join(ARTIFACTS, `report-link-${width}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('gauge dash offset for 0, 63 and 100', async () => {
    for (const [record, total, offset] of [[empty(), '0', '270.2'], [example(), '63', '100.0'], [perfect(), '100', '0.0']]) {
      const { page, context } = await open(record);
      assert.equal(await page.textContent('.qv-gauge-num'), total);
      assert.equal(await page.getAttribute('.qv-gauge-val', 'stroke-dasharray'), '270.2');
      assert.equal(await page.getAttribute('.qv-gauge-val', 'stroke-dashoffset'), offset, `score ${total}`);
      assert.equal(await page.getAttribute('.qv-gauge-svg', 'aria-label'), `ציון ${total} מתוך 100`);
      await context.close();
    }
  });

  test('mode "web" and mode "android" tables', async () => {
    const web = await open(webRecord());
    assert.deepEqual(await headsAfter(web.page, 'אתרים בינלאומיים'), ['אתר', 'מצב', 'זמן תגובה']);
    assert.ok((await web.page.textContent('.qv-details')).includes('לא נמדד בדפדפן'));
    const wenv = (await kv(web.page, 'סביבת הבדיקה')).map((r) => r[0]);
    assert.deepEqual(wenv, ['מועד', 'משך הבדיקה', 'סוג בדיקה', 'כתובת IP', 'כתובת IPv6', 'רשת (ASN)',
      'רישום טווח הכתובות', 'רישום הכתובת (PTR)', 'גרסה']);
    assert.equal((await kv(web.page, 'סביבת הבדיקה'))[2][1], 'דף אינטרנט (מדידה מקורבת)');
    await web.context.close();

    const r = example();
    r.mode = 'android';
    r.env.proxy = '10.0.0.1:8080';
    r.env.filter = { detected: true, name: 'NetFree', issuer: 'NetFree CA' };
    const and = await open(r);
    const aenv = await kv(and.page, 'סביבת הבדיקה');
    assert.deepEqual(aenv.slice(2, 6), [['סוג בדיקה', 'אפליקציית אנדרואיד (מדידה מלאה)'], ['סינון מפענח', 'זוהה – NetFree'],
      ['מנפיק התעודות', 'NetFree CA'], ['פרוקסי', '10.0.0.1:8080']]);
    assert.ok(!aenv.some((row) => row[0] === 'מחשב'), 'no host name in the app');
    assert.deepEqual(await headsAfter(and.page, 'אתרים ישראליים'), ['אתר', 'מצב', 'DNS', 'חיבור', 'הצפנה', 'בייט ראשון', 'הדף הגיע']);
    await and.context.close();
  });

  test('a record without downloads or world sites, and with an unparsable start time', async () => {
    const r = example();
    r.downloads = null;
    r.sites = r.sites.filter((s) => s.group === 'il');
    r.started = 'yesterday at noon';
    const { page, context, errors } = await open(r);
    assert.deepEqual(await headsAfter(page, 'הורדות אמיתיות'), ['קובץ', 'מצב', 'Mbps', 'בייט ראשון (ms)', 'הורד']);
    assert.equal(await page.$$eval('.qv-details table', (t) => t[0].querySelectorAll('tbody tr').length), 0);
    assert.equal(await headsAfter(page, 'אתרים בינלאומיים'), null, 'heading with nothing under it');
    assert.deepEqual((await kv(page, 'סביבת הבדיקה'))[0], ['מועד', '']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('in the app: share, copy and test again go through the bridge', async () => {
    const init = () => {
      window.__calls = [];
      window.QVNative = {
        copy: (t) => window.__calls.push(['copy', t]),
        share: (t) => window.__calls.push(['share', t]),
        restart: () => window.__calls.push(['restart'])
      };
    };
    const { page, context, errors } = await open(example(), { init, clock: true });
    assert.deepEqual(await page.$$eval('.qv-actions button', (b) => b.map((x) => [x.id, x.className, x.textContent])), [
      ['qv-share', 'qv-btn', 'שיתוף התוצאה'], ['qv-copy', 'qv-btn qv-btn2', 'העתקת סיכום'], ['qv-again', 'qv-btn qv-btn2', 'בדיקה חוזרת']]);
    await page.click('#qv-share');
    await page.click('#qv-copy');
    assert.equal(await page.textContent('#qv-copy'), 'הועתק ✓');
    await page.click('#qv-again');
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(calls.map((c) => c[0]), ['share', 'copy', 'restart']);
    // The verdict and the first step, then the score's three lines.
    assert.equal(calls[0][1], QV.summaryText(example(), QV.compute(example())));
    assert.ok(calls[0][1].split('\n')[2].startsWith('ציון אינטרנט Tarsik: 63/100 (בינוני) | '));
    assert.equal(calls[1][1], calls[0][1]);
    assert.equal(calls[0][1].split('\n').length, 5);
    await page.clock.runFor(1799);
    assert.equal(await page.textContent('#qv-copy'), 'הועתק ✓');
    await page.clock.runFor(1);
    assert.equal(await page.textContent('#qv-copy'), 'העתקת סיכום');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('in a browser: clipboard, its fallback, and a copy command that throws', async () => {
    // clipboard: 'ok' resolves, 'refuse' rejects, 'none' is absent;
    // exec: what the copy command does.
    const cases = [
      ['clipboard works', 'ok', 'return', ['clip'], true],
      ['clipboard refuses: copy command', 'refuse', 'return', ['clip', 'exec'], true],
      ['no clipboard: copy command', 'none', 'return', ['exec'], true],
      ['copy command throws: no confirmation', 'none', 'throw', ['exec'], false]
    ];
    for (const [name, clip, exec, want, confirms] of cases) {
      const init = ([clip, exec]) => {
        window.__calls = [];
        const c = clip === 'none' ? undefined : {
          writeText: (t) => { window.__calls.push(['clip', t]); return clip === 'ok' ? Promise.resolve() : Promise.reject(new Error('no')); }
        };
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => c, configurable: true });
        document.execCommand = function (cmd) {
          const ta = document.querySelector('textarea');
          window.__calls.push(['exec', cmd, ta && ta.value, ta && ta.selectionEnd === ta.value.length]);
          if (exec === 'throw') throw new Error('denied');
          return true;
        };
      };
      const { page, context, errors } = await open(example(), { init: { content: `(${init})(${JSON.stringify([clip, exec])})` }, clock: true });
      await page.click('#qv-copy');
      const calls = await page.evaluate(() => window.__calls);
      assert.deepEqual(calls.map((c) => c[0]), want, name);
      const summary = calls[0][calls[0][0] === 'clip' ? 1 : 2];
      assert.ok(summary.startsWith('האינטרנט שלך עובד') && summary.includes('\nציון אינטרנט Tarsik: 63/100'), name);
      const ex = calls.find((c) => c[0] === 'exec');
      if (ex) assert.deepEqual([ex[1], ex[3]], ['copy', true], `${name}: the text area is selected`);
      assert.equal(await page.$$eval('textarea', (t) => t.length), 0, `${name}: text area removed`);
      assert.equal(await page.textContent('#qv-copy'), confirms ? 'הועתק ✓' : 'העתקת סיכום', name);
      await page.clock.runFor(1800);
      assert.equal(await page.textContent('#qv-copy'), 'העתקת סיכום', name);
      assert.deepEqual(errors, [], name);
      await context.close();
    }
  });

  test('print opens the detailed report first', async () => {
    const init = () => {
      window.__printed = [];
      window.print = () => window.__printed.push(document.querySelector('details').open);
    };
    const { page, context } = await open(example(), { init });
    await page.click('#qv-print');
    assert.deepEqual(await page.evaluate(() => window.__printed), [true]);
    await context.close();
  });

  test('texts holding markup and "</script>" are shown as text and run nothing', async () => {
    const hostile = load('hostile.json');
    const { page, context, errors } = await open(hostile);
    await page.$eval('details', (d) => { d.open = true; });
    await page.hover('.qv-details');
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval('#qv-root img, #qv-root script, #qv-root [onerror], #qv-root [onload], #qv-root [onmouseover], ' +
      '.qv-details i, .qv-line i', (e) => e.length), 0);
    assert.equal(await page.$$eval('script', (s) => s.length), 3, 'no script element added by the record');
    const text = await page.textContent('#qv-root');
    for (const s of ['<img src=x onerror="window.__pwned=\'site\'">', "</script><script>window.__pwned='site2'</script>",
      'Org & Sons <i>Ltd</i>', '<b onmouseover="window.__pwned=\'filter\'">Evil</b>', 'RANGE || <!-- comment',
      'proxy.local:8080"><svg onload="window.__pwned=\'proxy\'">']) {
      assert.ok(text.includes(s), `shown as text: ${s}`);
    }
    assert.deepEqual((await kv(page, 'סביבת הבדיקה'))[0], ['מועד', ''], 'a start time that is not a date');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('malformed records still render every section', async () => {
    const records = [
      '{}',
      '{"sites":null,"downloads":null,"bandwidth":null,"latency":null,"env":null,"net":null}',
      JSON.stringify({ mode: 7, started: 12, duration_s: 'long', version: null, sites: [null, 1, { name: 5, group: 'il', ok: 'yes', total_ms: '9' }],
        downloads: [{ name: ['x'], ok: true, mbps: 'fast', bytes: -1 }], bandwidth: { down: { ok: true, mbps: null }, up: [] },
        latency: { ok: true, median_ms: null, jitter_ms: 'x', lost: null }, env: { filter: 'yes' }, net: { asn: 'AS1', ip: {} } })
    ];
    for (const rec of records) {
      const { page, context, errors } = await open(rec);
      assert.deepEqual(errors, [], rec);
      const classes = await rootClasses(page);
      for (const c of ['qv-card qv-hero', 'qv-card qv-comps', 'qv-card qv-details', 'qv-actions', 'qv-foot']) {
        assert.ok(classes.includes(c), `${c} in ${rec}`);
      }
      const text = await page.textContent('#qv-root');
      assert.ok(text.includes('–') && text.includes('לא נמדד'), rec);
      await context.close();
    }
    const { page, context } = await open(empty());
    assert.deepEqual((await kv(page, 'רוחב פס ותגובתיות')).slice(0, 5).map((r) => r[1]), ['נכשל', 'נכשל', 'נכשל', '–', '–']);
    assert.deepEqual(await page.$$eval('.qv-comp-s', (s) => s.map((x) => x.textContent)), Array(6).fill('לא נמדד'));
    assert.deepEqual(await page.$$eval('.qv-bar i', (s) => s.map((x) => x.style.width)), Array(6).fill('0%'));
    await context.close();
  });

  test('the font is in the page: it renders at once with outside requests held open, drawn in Rubik', async () => {
    // A request that never ends (a filter, a captive portal) must not hold
    // the page back: with one pending, the load would never come.
    const { page, context, errors, requests } = await open(example(), { hang: true, goto: { waitUntil: 'load', timeout: 20000 } });
    assert.deepEqual(requests, [], 'nothing is asked from outside');
    assert.equal(await page.textContent('.qv-gauge-num'), '63');
    await page.evaluate(() => document.fonts.ready);
    const fonts = await page.evaluate(() => ({
      check: document.fonts.check('16px Rubik', 'ציון 63') && document.fonts.check('700 16px Rubik', 'Mbps 100'),
      faces: [...document.fonts].map((f) => [f.family.replace(/["']/g, ''), f.weight, f.status])
    }));
    assert.ok(fonts.check, 'Rubik is ready for Hebrew and Latin text');
    const loaded = fonts.faces.filter(([family, , status]) => family === 'Rubik' && status === 'loaded');
    assert.ok(loaded.length >= 2, `loaded Rubik faces: ${JSON.stringify(fonts.faces)}`);
    // What the browser drew the text with, not only what it could use.
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    for (const sel of ['h1', '.qv-lead', '.kpi-v', '.qv-maker']) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: sel });
      const { fonts: used } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      assert.ok(used.length && used.every((f) => /^Rubik/.test(f.familyName) && f.isCustomFont), `${sel}: ${JSON.stringify(used)}`);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the telephone number shows in the header even when the script does not run', async () => {
    const { page, context } = await open(example(), { js: false });
    assert.equal(await page.textContent('.qv-phone'), '03-5551234');
    assert.ok(await page.isVisible('.qv-phone'));
    assert.equal(await page.$$eval('#qv-root > *', (e) => e.length), 0, 'the script really did not run');
    await context.close();
  });

  // Two sites whose error labels are long: one of 47 bytes, one of 80 (the
  // longest a label can be).
  function longLabels() {
    const r = example();
    const failed = r.sites.filter((s) => s.group === 'il');
    Object.assign(failed[0], { ok: false, err: 'SSL routines::unexpected eof while reading (0x1)'.slice(0, 47), total_ms: 0 });
    Object.assign(failed[1], { ok: false, err: 'x'.repeat(20) + ': Failed to connect to server after 5000 ms: Connection timed out', total_ms: 0 });
    failed[1].err = failed[1].err.slice(-80);
    return r;
  }
  // Every table of the detailed report fits its card: no sideways scroll,
  // and the last column ("הדף הגיע" for sites) inside the card.
  const tablesFit = (page) => page.$$eval('.qv-details .qv-scroll', (boxes) => boxes.map((b) => {
    const card = b.closest('.qv-card').getBoundingClientRect();
    const ths = b.querySelectorAll('thead th');
    const last = ths[ths.length - 1].getBoundingClientRect();
    return { over: b.scrollWidth - b.clientWidth, lastInside: last.left >= card.left - 0.5 && last.right <= card.right + 0.5,
      last: ths[ths.length - 1].textContent };
  }));

  test('failed cells say the cause in words with the label under it, never its tail; tables fit at 1280 px and on A4', async () => {
    const r = longLabels();
    const labels = r.sites.filter((s) => s.err && s.err !== 'timeout').map((s) => s.err);
    assert.equal(Buffer.byteLength(labels[0]), 47);
    assert.equal(Buffer.byteLength(labels[1]), 80);
    // The first is a library's whole text, the second the last 80 bytes of one, cut inside a word.
    const want = [['החיבור נותק', labels[0]], ['לא ענה בזמן', 'Failed to connect to server after 5000 ms: Connection timed out']];
    for (const [name, width, media] of [['screen at 1280 px', 1280, 'screen'], ['A4 page', 718, 'print']]) {
      const { page, context, errors } = await open(r, { width });
      await page.emulateMedia({ media });
      await page.$eval('details', (d) => { d.open = true; });
      const fit = await tablesFit(page);
      assert.ok(fit.some((f) => f.last === 'הדף הגיע'), name);
      for (const f of fit) assert.deepEqual([f.over <= 0, f.lastInside], [true, true], `${name}: ${JSON.stringify(f)}`);
      const cells = await page.$$eval('.qv-cause', (es) => es.map((e) => {
        const label = e.parentNode.querySelector('.qv-err');
        return [e.textContent, label.title, label.textContent];
      }));
      for (const [words, detail] of want) {
        assert.ok(cells.some((c) => c[0] === words && c[1] === detail && c[2] === detail), `${name}: ${JSON.stringify(cells)}`);
      }
      assert.ok(!cells.some((c) => /xxx/.test(c[1] + c[2])), `${name}: no cut word of a tail`);
      if (media === 'print') await page.pdf({ path: path.join(ARTIFACTS, 'report-long-labels.pdf'), format: 'A4' });
      else await page.screenshot({ path: path.join(ARTIFACTS, 'report-1280-long-labels.png'), fullPage: true });
      assert.deepEqual(errors, [], name);
      await context.close();
    }
    // A short label is not cut.
    const { page, context } = await open(example());
    await page.$eval('details', (d) => { d.open = true; });
    assert.deepEqual(await page.$$eval('.qv-err', (es) => es.map((e) => [e.textContent, e.scrollWidth > e.clientWidth])), [['timeout', false]]);
    await context.close();
  });

  test('printing from the browser menu prints the detailed report too', async () => {
    const { page, context } = await open(example());
    assert.equal(await page.$eval('details', (d) => d.open), false);
    // What the browser does around its own print dialog (Ctrl+P).
    assert.equal(await page.evaluate(() => { window.dispatchEvent(new Event('beforeprint')); return document.querySelector('details').open; }), true);
    assert.equal(await page.evaluate(() => { window.dispatchEvent(new Event('afterprint')); return document.querySelector('details').open; }), false,
      'closed again after printing, as it was');
    // Printing for real: the browser lays the paper out with the block open.
    await page.evaluate(() => {
      window.__seen = [];
      window.addEventListener('beforeprint', () => window.__seen.push(document.querySelector('details').open));
    });
    await page.pdf({ path: path.join(ARTIFACTS, 'report-menu-print.pdf'), format: 'A4' });
    assert.deepEqual(await page.evaluate(() => window.__seen), [true]);
    assert.equal(await page.$eval('details', (d) => d.open), false);
    // Left open by the reader: printing leaves it open.
    await page.$eval('details', (d) => { d.open = true; });
    await page.evaluate(() => { window.dispatchEvent(new Event('beforeprint')); window.dispatchEvent(new Event('afterprint')); });
    assert.equal(await page.$eval('details', (d) => d.open), true);
    await context.close();
  });

  test('a table wider than a narrow screen says that it scrolls sideways', async () => {
    // Above a phone's width the tables keep their columns; a site with a long
    // name makes its table wider than the card.
    const r = example();
    r.sites[9].name = 'www.' + 'verylongname'.repeat(2) + '.example';
    const { page, context } = await open(r, { width: 700 });
    const hints = () => page.$$eval('.qv-details .qv-tbl', (ts) => ts.map((t) => {
      const sc = t.querySelector('.qv-scroll'), hint = t.querySelector('.qv-swipe');
      return { wide: sc.scrollWidth > sc.clientWidth, shown: hint.getBoundingClientRect().height > 0 && getComputedStyle(hint).display !== 'none' };
    }));
    await page.$eval('details', (d) => { d.open = true; });
    await page.waitForFunction(() => document.querySelector('.qv-more'));
    const narrow = await hints();
    assert.ok(narrow.some((h) => h.wide), 'the sites table is wider than the card');
    for (const h of narrow) assert.equal(h.shown, h.wide, JSON.stringify(narrow));
    assert.equal(await page.textContent('.qv-more .qv-swipe'), 'הטבלה רחבה מהמסך: גוללים אותה הצידה');
    // Turned to a wide screen, the hints go away.
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.waitForFunction(() => !document.querySelector('.qv-more'));
    for (const h of await hints()) assert.deepEqual(h, { wide: false, shown: false });
    // On a phone each row is its name with its result: nothing to scroll.
    await page.setViewportSize({ width: 390, height: 900 });
    await page.waitForFunction(() => !document.querySelector('.qv-more'));
    for (const h of await hints()) assert.deepEqual(h, { wide: false, shown: false });
    await context.close();
  });

  // Earlier runs as the program embeds them: without the fields that name a
  // person or a place, oldest first, a day apart.
  function history(n) {
    return Array.from({ length: n }, (_, i) => {
      const r = example();
      r.started = new Date(Date.UTC(2025, 0, 1 + i, 9, 30)).toISOString().replace('.000Z', 'Z');
      r.bandwidth.down.mbps = 40 + 5 * i;
      r.latency.median_ms = 30 - i / 2;
      if (i === 0) r.sites[0].name = '<img src=x onerror="window.__pwned=1">';
      for (const k of ['ip', 'ip4', 'ptr', 'whois', 'netfree_isp']) delete r.net[k];
      delete r.env.host;
      delete r.env.proxy;
      return r;
    });
  }

  test('earlier tests: a chart and a table for 1, 2 and 20 of them', async () => {
    for (const n of [1, 2, 20]) {
      const hist = history(n);
      const { page, context, errors } = await open(example(), { history: hist });
      assert.deepEqual(await rootClasses(page), ['qv-card qv-verdict', 'qv-card qv-fix', 'qv-card qv-hero', 'qv-card qv-line', 'qv-card qv-comps', 'qv-card qv-ins',
        'qv-card qv-hist', 'qv-card qv-details', 'qv-actions', 'qv-foot'], `${n}`);
      assert.equal(await page.textContent('.qv-hist h2'), 'בדיקות קודמות');
      const chart = await page.$eval('.qv-hist svg', (svg) => ({
        role: svg.getAttribute('role'), label: svg.getAttribute('aria-label'), width: svg.getBoundingClientRect().width,
        dots: svg.querySelectorAll('circle').length, lines: svg.querySelectorAll('path').length,
        texts: [...svg.querySelectorAll('text')].map((t) => t.textContent)
      }));
      assert.equal(chart.role, 'img');
      assert.match(chart.label, new RegExp(`ב-${n + 1} הבדיקות האחרונות`));
      assert.ok(chart.width > 600, `${n}: the chart spans the card (${chart.width})`);
      assert.equal(chart.dots, 4 * (n + 1), `${n}: a dot per run for each figure`);
      assert.equal(chart.lines, 4);
      assert.deepEqual(chart.texts.filter((t) => /^(ציון|הורדה גולמית|העלאה|זמן תגובה)/.test(t)),
        ['ציון: 63', 'הורדה גולמית (Mbps): 100', 'העלאה (Mbps): 20', 'זמן תגובה (ms): 25'], `${n}`);
      assert.ok(chart.texts.includes('1.1') && chart.texts.includes('2.3'), `${n}: dates under the time line: ${chart.texts}`);
      const rows = await page.$$eval('.qv-hist tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
      assert.equal(rows.length, n + 1, `${n}: this run and every earlier one`);
      assert.deepEqual(rows[0], ['(הבדיקה הזו)', '63', '100', '20', '25']);
      const oldest = hist[0];
      const want = QV.compute(oldest).total;
      assert.deepEqual(rows[n], ['1.1 11:30', String(want), '40', '20', '30'], `${n}: the oldest last, scored like the report`);
      assert.deepEqual(await page.$$eval('.qv-hist thead th', (t) => t.map((x) => x.textContent)),
        ['מועד', 'ציון', 'הורדה (Mbps)', 'העלאה (Mbps)', 'זמן תגובה (ms)']);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(errors, [], `${n}`);
      if (n === 20) {
        await page.screenshot({ path: path.join(ARTIFACTS, 'report-history-20.png'), fullPage: true });
        const size = fs.statSync(path.join(session.workDir, `r${serial}.html`)).size;
        fs.writeFileSync(path.join(ARTIFACTS, 'history-20-size.txt'), `${size}\n`);
      }
      await context.close();
    }
  });

  // At a phone's 360 px the chart would shrink past reading: the table alone
  // shows the runs, and nothing scrolls the page sideways. On paper the card
  // is its table and may run on to the next page.
  test('earlier tests on a phone and on paper: the table, readable', async () => {
    const hist = history(20);
    hist[3].line = 'other000';
    const { page, context, errors } = await open(example(), { width: 360, history: { line: 'mine0000', runs: hist } });
    const shown = () => page.$eval('.qv-hist', (card) => ({
      chart: getComputedStyle(card.querySelector('svg')).display,
      rows: card.querySelectorAll('tbody tr').length,
      font: parseFloat(getComputedStyle(card.querySelector('td')).fontSize),
      breaks: getComputedStyle(card).breakInside,
      other: [...card.querySelectorAll('tbody tr')].filter((tr) => tr.textContent.includes('קו אחר')).length
    }));
    const phone = await shown();
    assert.equal(phone.chart, 'none');
    assert.equal(phone.rows, 21);
    assert.ok(phone.font >= 12, `table text ${phone.font}px`);
    assert.equal(phone.other, 1, 'the run on another line is marked');
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1), 'no sideways page scroll');
    await page.emulateMedia({ media: 'print' });
    await page.setViewportSize({ width: 794, height: 1123 });
    const paper = await shown();
    assert.equal(paper.chart, 'none');
    assert.equal(paper.breaks, 'auto', 'the card may run on to the next page');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('no earlier tests: an old page, [], the bare placeholder and broken text all render as before', async () => {
    const baseline = await open(example(), { oldPage: true });
    const want = await baseline.page.innerHTML('#qv-root');
    assert.ok(!want.includes('qv-hist'));
    await baseline.context.close();
    for (const [name, opts] of [['[]', { history: [] }], ['placeholder left', {}], ['not JSON', { history: '[{"a"' }],
      ['an object', { history: '{"started":"x"}' }], ['a number', { history: '7' }],
      ['no runs', { history: '{"line":"ab12cd34","runs":[]}' }],
      ['a start time alone', { history: '[{"started":"2025-01-01T10:00:00Z"}]' }]]) {
      const { page, context, errors } = await open(example(), opts);
      assert.equal(await page.innerHTML('#qv-root'), want, name);
      assert.deepEqual(errors, [], name);
      await context.close();
    }
  });

  test('accessibility scan: no critical or serious finding', async () => {
    const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    const scans = [[example(), 1280, null], [webRecord(), 390, null], [load('hostile.json'), 1280, null],
      [example(), 390, () => { window.QVNative = { copy() {}, share() {}, restart() {} }; }],
      [example(), 1280, null, history(20)], [longLabels(), 390, null, history(2)]];
    for (const [record, width, init, hist] of scans) {
      const { page, context } = await open(record, { width, init, history: hist });
      await page.$eval('details', (d) => { d.open = true; });
      await page.addScriptTag({ content: axeSource });
      const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
      const bad = [];
      for (const v of result.violations) {
        if (v.impact !== 'critical' && v.impact !== 'serious') continue;
        for (const node of v.nodes) bad.push(`${v.id}: ${node.target.join(' ')} ${node.failureSummary}`);
      }
      assert.deepEqual(bad, [], `width ${width}`);
      await context.close();
    }
  });
});
