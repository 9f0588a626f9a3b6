'use strict';
// The page as people read it away from a desktop screen: on phones (nothing
// scrolls sideways, every table's result in view), in a dark system scheme
// and in light (contrast by the accessibility checker), and on A4 paper
// (pages counted and their empty part measured on the rendered pages).
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { joinTemplate, fillTemplate } = require('./helpers/template.js');
const { example, empty, load, clone } = require('./helpers/records.js');
const { fibre, variant, failing } = require('./helpers/lines.js');
const { ARTIFACTS, skip, useBrowser } = require('./helpers/browser.js');

// Earlier runs as the program embeds them, oldest first, a day apart.
function history(n) {
  return Array.from({ length: n }, (_, i) => {
    const r = example();
    r.started = new Date(Date.UTC(2025, 0, 1 + i, 9, 30)).toISOString().replace('.000Z', 'Z');
    r.bandwidth.down.mbps = 40 + 5 * i;
    for (const k of ['ip', 'ip4', 'ptr', 'whois', 'netfree_isp']) delete r.net[k];
    delete r.env.host;
    delete r.env.proxy;
    return r;
  });
}

const missingRoot = () => variant((r) => {
  r.sites.forEach((s, i) => { if (i < 12) Object.assign(s, failing('tls-cert')); });
  r.downloads.forEach((d) => Object.assign(d, { ok: false, mbps: 0, bytes: 0, err: 'tls-cert' }));
  r.bandwidth.down = { ok: false, mbps: 0, bytes: 0, streams: 4, url: '', err: 'tls-cert' };
  r.bandwidth.up = { ok: false, mbps: 0, bytes: 0, streams: 3, url: '', err: 'tls-cert' };
  r.tls_untrusted = { issuer: 'Lab Filter Inspection CA', sites: 12, of: 12, other_name: 0 };
});

// Nothing opened: every site and download failed, each in its own way, and
// the line's own checks found no way out.
function nothingWorks() {
  const r = fibre();
  const errs = ['timeout', 'dns', 'refused', 'reset', 'tls-cert', 'http 503'];
  r.sites.forEach((s, i) => Object.assign(s, failing(errs[i % errs.length])));
  r.downloads.forEach((d) => Object.assign(d, { ok: false, mbps: 0, bytes: 0, err: 'timeout' }));
  r.bandwidth = empty().bandwidth;
  r.latency = empty().latency;
  r.loaded = { down: { ok: false, err: 'no load' }, up: { ok: false, err: 'no load' } };
  r.reach = { verdict: 'no-internet', link: true, route: true, gateway_ms: 0.9, dns_ok: true, dns_ms: 12, ip_ok: false,
    portal_host: '' };
  return r;
}

// Every text a reader cannot shorten, as long as a record may carry it and
// without a space to break at.
function longTokens() {
  const r = example();
  const token = 'a'.repeat(30) + '-' + 'b'.repeat(30) + '.example.co.il';
  r.sites[0].name = 'Site' + 'X'.repeat(40);
  Object.assign(r.sites[1], failing('https://login.example/?user=levi&token=' + 'f'.repeat(40)));
  Object.assign(r.sites[2], failing('tls: ' + 'y'.repeat(60)));
  r.downloads[0].name = 'Download' + 'Z'.repeat(40);
  r.env.proxy = token + ':3128';
  r.env.host = 'DESKTOP-' + 'Q'.repeat(50);
  r.env.filter = { detected: true, name: 'Filter' + 'N'.repeat(40), issuer: 'CA' + 'I'.repeat(60) };
  r.net.ptr = token;
  r.net.whois = 'W'.repeat(70);
  r.net.org = 'Org' + 'O'.repeat(60);
  r.link = { kind: 'wifi', band_ghz: 5, signal_dbm: -52, rx_mbps: 866, tx_mbps: 780, channel: 36, phy: '802.11ac',
    missing: [], ssid: token };
  return r;
}

const RECORDS = [
  ['worked example', example()],
  ['filter with missing root', missingRoot()],
  ['nothing works', nothingWorks()],
  ['20 earlier runs', example(), history(20)],
  ['fibre', fibre()]
];

describe('the page on phones, in a dark scheme and on paper', { skip, timeout: 300000 }, () => {
  const session = useBrowser('qv-layout-');
  const template = joinTemplate();
  let serial = 0;

  async function open(record, hist, opts = {}) {
    const file = path.join(session.workDir, `p${++serial}.html`);
    fs.writeFileSync(file, fillTemplate(template, record, hist));
    const context = await session.browser.newContext({
      viewport: { width: opts.width || 1280, height: opts.height || 900 }, locale: 'he-IL',
      timezoneId: 'Asia/Jerusalem', colorScheme: opts.scheme || 'light'
    });
    await context.route('**/*', (route) => (/^(file|data):/.test(route.request().url()) ? route.continue() : route.abort()));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto('file://' + file);
    await page.evaluate(() => document.fonts.ready);
    return { page, context, errors };
  }

  test('accessibility checker, light and dark: no serious or critical finding', async () => {
    const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    for (const [name, record, hist] of RECORDS) {
      for (const scheme of ['light', 'dark']) {
        for (const width of [1280, 390]) {
          const { page, context, errors } = await open(record, hist, { width, scheme });
          await page.$eval('details', (d) => { d.open = true; });
          await page.addScriptTag({ content: axeSource });
          const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
          const bad = [];
          for (const v of result.violations.filter((x) => x.impact === 'critical' || x.impact === 'serious')) {
            for (const node of v.nodes) {
              const d = node.any.concat(node.all).map((c) => c.data).find((x) => x && x.fgColor);
              bad.push(`${v.id}: ${node.target.join(' ')} ${d ? `${d.fgColor} on ${d.bgColor} ${d.contrastRatio}:1` : ''} ` +
                `"${node.html.slice(0, 80)}"`);
            }
          }
          assert.deepEqual(bad, [], `${name}, ${scheme}, ${width} px`);
          assert.deepEqual(errors, [], name);
          await context.close();
        }
      }
    }
  });

  // Sites and downloads whose figures fall in every band of the grade, and
  // a blocked site greyed: each colour the script paints text with.
  function everyBand() {
    const r = fibre();
    const bands = [95, 82, 70, 55, 35, 10];
    // The inverse of the curves the score colours them by.
    const siteMs = (s) => 4000 * Math.pow(300 / 4000, s / 100);
    const dlMbps = (s) => Math.pow(150, s / 100);
    r.sites.forEach((site, i) => { site.total_ms = Math.round(siteMs(bands[i % bands.length])); });
    r.sites[bands.length].blocked = true;
    r.downloads = bands.map((b, i) => Object.assign({}, r.downloads[0], { name: 'File ' + i, mbps: dlMbps(b) }));
    return r;
  }

  // Every text on the page against the colour behind it, as the guideline
  // measures it: 4.5:1, 3:1 for large text (24 px, or 18.66 px bold). The
  // checker leaves out what lies over a gradient (the tables, whose edges
  // shade when they scroll) and the drawing of the gauge; this does not.
  function installContrast() {
    const lum = (c) => {
      const v = c.match(/[\d.]+/g).slice(0, 3).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
      return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    };
    const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
    const solid = (c) => c && c !== 'transparent' && !/rgba\([^)]*, 0\)$/.test(c);
    // The colours behind an element: the nearest solid background, or a
    // gradient's stops where every stop is opaque (the header band); a
    // gradient that fades out (a table's edge shading) shows what is below it.
    const behind = (e) => {
      for (let x = e; x; x = x.parentElement) {
        const st = getComputedStyle(x);
        if (solid(st.backgroundColor)) return [st.backgroundColor];
        const stops = st.backgroundImage.match(/rgba?\([^)]*\)/g);
        if (stops && stops.every(solid)) return stops;
      }
      return [getComputedStyle(document.body).backgroundColor];
    };
    window.__lowContrast = (root) => {
      const out = [];
      for (const e of root.querySelectorAll('*')) {
        const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
        if (!own || e.closest('svg') && e.tagName !== 'text' || !e.getClientRects().length) continue;
        const st = getComputedStyle(e);
        if (st.visibility === 'hidden' || st.display === 'none') continue;
        const fg = e.tagName === 'text' ? st.fill : st.color;
        const size = parseFloat(st.fontSize), bold = parseInt(st.fontWeight, 10) >= 700;
        const need = size >= 24 || (size >= 18.66 && bold) ? 3 : 4.5;
        const r = Math.min(...behind(e).map((bg) => ratio(fg, bg)));
        if (r < need) out.push(`${e.tagName}.${e.getAttribute('class') || ''} "${e.textContent.trim().slice(0, 20)}" ${fg} ${r.toFixed(2)}:1`);
      }
      return out;
    };
  }
  const lowContrast = async (page, sel = 'body') => {
    await page.evaluate(installContrast);
    return page.evaluate((sel) => window.__lowContrast(document.querySelector(sel)), sel);
  };

  test('every grade colour is readable as text and in the gauge, light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      for (const width of [1280, 390]) {
        const { page, context } = await open(everyBand(), undefined, { scheme, width });
        await page.$eval('details', (d) => { d.open = true; });
        const painted = await page.$$eval('.qv-details td b[style]', (bs) => new Set(bs.map((b) => b.getAttribute('style'))).size);
        assert.equal(painted, 7, `${scheme}: six grade colours and the grey are on the page`);
        assert.deepEqual(await lowContrast(page), [], `${scheme}, ${width} px`);
        // The gauge and the grade word for a score in each band, as the script draws them.
        for (const s of [95, 82, 70, 55, 35, 10]) {
          await page.evaluate((s) => {
            const g = QV.grade(s);
            document.querySelector('.qv-gauge svg').outerHTML = QV.gauge(s, g.color);
            document.querySelector('.qv-grade').setAttribute('style', 'color:' + g.color);
          }, s);
          assert.deepEqual(await lowContrast(page, '.qv-hero'), [], `${scheme}, score ${s}`);
        }
        await context.close();
      }
    }
  });

  test('the five records: every text readable, light and dark', async () => {
    for (const [name, record, hist] of RECORDS) {
      for (const scheme of ['light', 'dark']) {
        const { page, context } = await open(record, hist, { scheme });
        await page.$eval('details', (d) => { d.open = true; });
        assert.deepEqual(await lowContrast(page), [], `${name}, ${scheme}`);
        await context.close();
      }
    }
  });

  test('a dark system scheme darkens the page; paper stays light', async () => {
    const { page, context } = await open(example(), undefined, { scheme: 'dark' });
    const look = () => page.evaluate(() => {
      const lum = (c) => {
        const [r, g, b] = c.match(/[\d.]+/g).slice(0, 3).map(Number);
        return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
      };
      const of = (sel, prop) => lum(getComputedStyle(document.querySelector(sel))[prop]);
      return { body: of('body', 'backgroundColor'), text: of('body', 'color'), card: of('.qv-hero', 'backgroundColor'),
        track: lum(getComputedStyle(document.querySelector('.qv-gauge-svg path')).stroke) };
    });
    const dark = await look();
    assert.ok(dark.body < 0.2 && dark.card < 0.25 && dark.text > 0.7, `dark: ${JSON.stringify(dark)}`);
    assert.ok(dark.track < 0.4, `the gauge's track darkens too: ${dark.track}`);
    await page.emulateMedia({ media: 'print', colorScheme: 'dark' });
    const paper = await look();
    assert.ok(paper.body > 0.95 && paper.card > 0.95 && paper.text < 0.2, `paper: ${JSON.stringify(paper)}`);
    await context.close();
  });

  // Whether any part of the page reaches past the screen's edge, and where
  // each table's result cell lies: right after the name, in view.
  const measure = (page) => page.evaluate(() => {
    const w = window.innerWidth;
    const out = { scroll: document.documentElement.scrollWidth, width: w, wide: [], hidden: [] };
    for (const e of document.querySelectorAll('#qv-root *')) {
      const b = e.getBoundingClientRect();
      if (b.width && (b.right > w + 0.5 || b.left < -0.5) && !e.closest('.qv-scroll')) {
        out.wide.push(`${e.tagName}.${e.className} ${Math.round(b.left)}..${Math.round(b.right)}`);
      }
    }
    for (const t of document.querySelectorAll('.qv-tbl table')) {
      const heads = [...t.querySelectorAll('thead th')].map((th) => th.textContent);
      // The result: a site's load time, a download's rate, a run's score.
      const at = heads.findIndex((h) => /^(הדף הגיע|זמן תגובה|Mbps|ציון)$/.test(h));
      for (const tr of t.querySelectorAll('tbody tr')) {
        const cell = tr.cells[at].getBoundingClientRect(), name = tr.cells[0].getBoundingClientRect();
        const sc = t.closest('.qv-scroll');
        if (cell.left < -0.5 || cell.right > w + 0.5 || sc.scrollLeft !== 0 || (cell.height === 0)) {
          out.hidden.push(`${heads[at]} of ${tr.cells[0].textContent}: ${Math.round(cell.left)}..${Math.round(cell.right)}`);
        }
        if (Math.abs(cell.top - name.top) > name.height + 2) out.hidden.push(`${heads[at]} not beside ${tr.cells[0].textContent}`);
      }
    }
    return out;
  });

  test('at 320 and 390 px nothing scrolls sideways and every result is in view', async () => {
    const full = load('full-size.json');
    const portal = example();
    portal.reach = { verdict: 'portal', link: true, route: true, gateway_ms: 0.8, dns_ok: true, dns_ms: 5, ip_ok: false,
      portal_host: 'login.' + 'captive-portal-'.repeat(4) + 'hotel.example.co.il' };
    const cases = RECORDS.concat([['full 67-site record', full], ['long tokens', longTokens()],
      ['a portal with a long host name', portal], ['hostile texts', load('hostile.json')],
      ['mode web', Object.assign(example(), { mode: 'web' })]]);
    for (const width of [320, 390]) {
      for (const [name, record, hist] of cases) {
        const { page, context, errors } = await open(record, hist, { width, height: 800 });
        await page.$eval('details', (d) => { d.open = true; });
        const m = await measure(page);
        assert.ok(m.scroll <= m.width, `${name} at ${width}: document ${m.scroll} px wide: ${m.wide.slice(0, 5).join('; ')}`);
        assert.deepEqual(m.wide, [], `${name} at ${width}`);
        assert.deepEqual(m.hidden, [], `${name} at ${width}`);
        assert.deepEqual(errors, [], name);
        if (name === 'worked example') {
          await page.screenshot({ path: path.join(ARTIFACTS, `phone-${width}.png`), fullPage: true });
        }
        await context.close();
      }
    }
  });

  test('on a phone a site\'s phase timings stay readable beside their names', async () => {
    const { page, context } = await open(example(), undefined, { width: 360 });
    await page.$eval('details', (d) => { d.open = true; });
    const row = await page.$$eval('.qv-tbl', (ts) => {
      const tr = ts[1].querySelector('tbody tr');
      // What each cell shows: its label, drawn by the stylesheet, and its figure.
      const shown = [...tr.cells].map((c) => (getComputedStyle(c, '::before').content.replace(/^"|"$|^none$/g, '') + ' ' +
        c.innerText).trim());
      return { text: shown.join(' '), font: parseFloat(getComputedStyle(tr.cells[2]).fontSize) };
    });
    for (const part of ['DNS', 'חיבור', 'הצפנה', 'בייט ראשון']) assert.ok(row.text.includes(part), `${part} in "${row.text}"`);
    assert.ok(row.font >= 12, `${row.font}px`);
    await context.close();
  });

  // Each page of the PDF rendered to grey pixels: how many pages, and how
  // much of each page's printable height lies blank below its last mark.
  function pdfPages(file) {
    const prefix = file.replace(/\.pdf$/, '');
    execFileSync('pdftoppm', ['-r', '40', '-gray', file, prefix]);
    const dir = path.dirname(file), base = path.basename(prefix);
    const pages = fs.readdirSync(dir).filter((f) => f.startsWith(base + '-') && f.endsWith('.pgm')).sort();
    return pages.map((f) => {
      const buf = fs.readFileSync(path.join(dir, f));
      const head = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(buf.toString('latin1', 0, 40));
      const [w, h] = [Number(head[1]), Number(head[2])];
      const px = buf.subarray(head[0].length);
      let first = -1, last = -1;
      for (let y = 0; y < h; y++) {
        let ink = false;
        for (let x = 0; x < w && !ink; x++) ink = px[y * w + x] < 245;
        if (ink) { if (first < 0) first = y; last = y; }
      }
      // The printable height: the page less its top and bottom margins.
      const margin = Math.round(h * 12 / 297);
      return { blank: first < 0 ? 1 : Math.max(0, (h - margin - 1 - last) / (h - 2 * margin)) };
    });
  }

  const haveRaster = (() => { try { execFileSync('pdftoppm', ['-v'], { stdio: 'pipe' }); return true; } catch (e) { return false; } })();
  test('on A4 paper: at most four pages, none but the last more than a quarter blank, the answer on page 1',
    { skip: haveRaster ? false : 'pdftoppm (poppler-utils) not installed' }, async (t) => {
      const figures = [];
      for (const [name, record, hist] of [['worked example', example()], ['full 67-site record', load('full-size.json')],
        ['20 earlier runs', example(), history(20)]]) {
        const { page, context } = await open(record, hist, { scheme: 'dark' });
        const file = path.join(session.workDir, `paper${++serial}.pdf`);
        await page.pdf({ path: file, format: 'A4', preferCSSPageSize: true });
        const pages = pdfPages(file);
        figures.push(`${name}: ${pages.length} pages, blank ${pages.map((p) => Math.round(p.blank * 100) + '%').join(' ')}`);
        assert.ok(pages.length <= 4, `${name}: ${pages.length} pages`);
        pages.slice(0, -1).forEach((p, i) => assert.ok(p.blank <= 0.25, `${name}: page ${i + 1} ${Math.round(p.blank * 100)}% blank`));
        // The verdict and its first step are printed on the first page.
        const words = (text) => text.replace(/[\u200e\u200f\u202a-\u202e]/g, '').replace(/[^\u0590-\u05ffA-Za-z0-9]+/g, ' ').trim();
        const first = words(execFileSync('pdftotext', ['-f', '1', '-l', '1', file, '-'], { encoding: 'utf8' }));
        const answer = await page.$eval('.qv-verdict', (e) => [e.querySelector('.qv-verdict-s').textContent,
          e.querySelector('.qv-first').textContent]);
        for (const part of answer) assert.ok(first.includes(words(part).split(' ').slice(0, 6).join(' ')), `${name}: "${part}" on page 1`);
        assert.ok(first.includes('הדבר הראשון לעשות'), name);
        // No page ends on a heading: it stays with the rows it heads.
        const heads = new Set((await page.$$eval('h2, h3, summary', (hs) => hs.map((h) => h.textContent))).map(words));
        for (let i = 1; i < pages.length; i++) {
          const lines = execFileSync('pdftotext', ['-layout', '-f', String(i), '-l', String(i), file, '-'], { encoding: 'utf8' })
            .split('\n').map(words).filter(Boolean);
          assert.ok(!heads.has(lines[lines.length - 1]), `${name}: page ${i} ends on the heading "${lines[lines.length - 1]}"`);
        }
        if (name === 'worked example') fs.copyFileSync(file, path.join(ARTIFACTS, 'report-a4.pdf'));
        await context.close();
      }
      fs.writeFileSync(path.join(ARTIFACTS, 'paper-pages.txt'), figures.join('\n') + '\n');
      t.diagnostic(figures.join('; '));
    });
});
