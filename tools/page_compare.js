#!/usr/bin/env node
'use strict';
// Shows that two versions of the report page show the same thing: each case
// (a record, maybe with earlier runs, maybe inside the app) is rendered in
// headless Chromium by both templates, and what the reader gets is compared:
// the whole document after render() with the page's own script blanked, the
// copied summary, the document's text and a full-page screenshot. The page's
// script is the one part allowed to differ.
//
//   node tools/page_compare.js [--base REF] [--a FILE] [--b FILE] [--run DIR]... [--record FILE]...
//                              [--only TEXT] [--parts]
//
// A is the page joined from src/report at git REF (default main), or the
// joined template FILE (e.g. a build's report_template.html); B is the page
// joined from this checkout's src/report, or FILE. The cases: every record
// and every earlier run in tests/report/fixtures, variants of the example
// that bring out each card, both with earlier runs and inside the app; each
// --record FILE; and for each --run DIR (a program's output folder), the page
// the program wrote there as B against A filled with the same record and
// history. --only keeps the cases whose name holds TEXT. Prints one line per
// case; exits 1 when any differs. --parts compares only what the score shows,
// where a page that adds cards around it must still agree: the gauge, the
// grade, the six figures, the component scores and the detailed report.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
const { joinTemplate, fillTemplate } = require(path.join(root, 'tests/report/helpers/template.js'));
const { launchBrowser } = require(path.join(root, 'tests/report/helpers/browser.js'));

function parseArgs(argv) {
  const o = { base: 'main', a: null, b: null, runs: [], records: [], only: null, parts: false };
  for (let i = 0; i < argv.length; i++) {
    const k = argv[i], v = argv[i + 1];
    if (k === '--parts') { o.parts = true; continue; }
    if (v === undefined) throw new Error(`${k} needs a value`);
    if (k === '--base') o.base = v;
    else if (k === '--a') o.a = v;
    else if (k === '--b') o.b = v;
    else if (k === '--run') o.runs.push(v);
    else if (k === '--record') o.records.push(v);
    else if (k === '--only') o.only = v;
    else throw new Error(`unknown argument ${k}`);
    i++;
  }
  return o;
}

// The page's sources at a git revision, joined as the build joins them.
function templateAt(ref) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-page-base-'));
  try {
    const tar = execFileSync('git', ['-C', root, 'archive', ref, 'src/report'], { maxBuffer: 1 << 28 });
    execFileSync('tar', ['-x', '-C', dir], { input: tar });
    return joinTemplate(path.join(dir, 'src/report'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const fixtures = path.join(root, 'tests/report/fixtures');
const readJSON = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const clone = (x) => JSON.parse(JSON.stringify(x));

// Each a record (object or JSON text), its history (undefined: none) and
// whether the page runs inside the app.
function cases(opts) {
  const out = [];
  const add = (name, record, history, inApp) => out.push({ name, record, history, inApp: !!inApp });
  for (const f of fs.readdirSync(fixtures).filter((f) => f.endsWith('.json')).sort()) {
    const x = readJSON(path.join(fixtures, f));
    if (Array.isArray(x)) x.forEach((r, i) => add(`${f}[${i}]`, r));
    else add(f, x);
  }
  const example = readJSON(path.join(fixtures, 'example.json'));
  const full = readJSON(path.join(fixtures, 'full-size.json'));
  const records = readJSON(path.join(fixtures, 'history-records.json'));
  const projections = readJSON(path.join(fixtures, 'history-projections.json'));
  add('empty object', {});
  add('example, earlier runs as records', example, records);
  add('full-size, earlier runs as projections', full, { line: projections[projections.length - 1].line, runs: projections });
  add('full-size in the app', full, undefined, true);
  add('example in the app, with history', example, records, true);
  const variant = (name, change) => { const r = clone(example); change(r); add('example + ' + name, r); };
  for (const verdict of ['no-link', 'no-route', 'no-internet', 'no-dns', 'portal', 'ok', 'bogus']) {
    variant(`reach ${verdict}`, (r) => {
      r.reach = { verdict, link: verdict !== 'no-link', route: true, gateway_ms: 0.8, dns_ok: false, dns_ms: 0,
        ip_ok: false, portal_host: verdict === 'portal' ? 'login.portal.example' : '' };
    });
  }
  variant('IPv6 broken', (r) => {
    r.ipv6 = { address: true, route: true, works: false, v6_ms: null, v4_ms: 20.3, sites_v6: 0, sites: 12 };
  });
  variant('IPv6 working', (r) => {
    r.ipv6 = { address: true, route: true, works: true, v6_ms: 21.4, v4_ms: 20.3, sites_v6: 7, sites: 12 };
  });
  variant('slow DNS', (r) => {
    r.dns = { servers: [{ addr: '192.168.1.1', own: true, cached_ms: 30, uncached_ms: 90, failed: 0 },
      { addr: '1.1.1.1', own: false, cached_ms: 9, uncached_ms: 10, failed: 0 }], intercepted: false };
  });
  variant('weak Wi-Fi link', (r) => {
    r.link = { kind: 'wifi', band_ghz: 2.4, signal_dbm: -74, signal_pct: 52, rx_mbps: 65, tx_mbps: 58.5, channel: 6,
      phy: '802.11n', missing: [] };
  });
  variant('wired link', (r) => { r.link = { kind: 'ethernet', rx_mbps: 100, tx_mbps: 100, missing: [] }; });
  variant('filter certificate missing', (r) => {
    r.sites = r.sites.map((s, i) => (i < 9 ? Object.assign({}, s, { ok: false, status: 0, err: 'tls-cert' }) : s));
    r.tls_untrusted = { issuer: 'NetFree / NetFree CA', sites: 9, of: r.sites.length, other_name: 0 };
  });
  variant('loaded from full-size', (r) => { r.loaded = clone(full.loaded); });
  for (const f of opts.records) add(path.basename(f), fs.readFileSync(f, 'utf8').trim());
  return out;
}

// What the reader gets from a page, in Chromium.
async function look(browser, html, inApp) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/*', (route) => route.abort());
  // The app's bridge, there before the page's script runs (the same on both sides).
  if (inApp) html = html.replace('<head>\n', '<head>\n<script>window.QVNative = { share() {}, again() {} };</script>\n');
  await page.setContent(html, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  const seen = await page.evaluate(() => {
    const doc = document.documentElement.cloneNode(true);
    for (const s of doc.querySelectorAll('script')) if (/\bvar QV\b/.test(s.textContent)) s.textContent = '';
    let summary = null;
    try { summary = QV.summaryText(RESULT, QV.compute(RESULT)); } catch (e) { summary = 'throws: ' + e; }
    const html = (sel) => [...document.querySelectorAll(sel)].map((e) => e.outerHTML).join('\n');
    const text = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent).join('\n');
    const parts = { gauge: html('.qv-gauge-svg'), grade: text('.qv-grade'), figures: html('.qv-kpis'),
      components: text('.qv-comp-h'), details: html('.qv-details') };
    return { dom: doc.outerHTML, text: document.body.innerText, summary, parts };
  });
  const shot = await page.screenshot({ fullPage: true });
  await context.close();
  return Object.assign(seen, { errors: errors.join('\n'),
    screenshot: crypto.createHash('sha256').update(shot).digest('hex') });
}

function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  return `at ${i}: A …${JSON.stringify(a.slice(Math.max(0, i - 60), i + 60))}… B …${JSON.stringify(b.slice(Math.max(0, i - 60), i + 60))}…`;
}

// The record and the history element's text of a page the program wrote.
function programPage(dir) {
  const files = fs.readdirSync(dir);
  const html = files.find((f) => f.endsWith('.html'));
  const json = files.find((f) => f.endsWith('.json'));
  if (!html || !json) throw new Error(`${dir}: no page and record written there`);
  const page = fs.readFileSync(path.join(dir, html), 'utf8');
  const hist = /<script type="application\/json" id="qv-history">([\s\S]*?)<\/script>/.exec(page);
  return { page, record: fs.readFileSync(path.join(dir, json), 'utf8').trim(), history: hist ? hist[1] : undefined };
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const a = opts.a ? fs.readFileSync(opts.a, 'utf8') : templateAt(opts.base);
  const b = opts.b ? fs.readFileSync(opts.b, 'utf8') : joinTemplate();
  const aName = opts.a || `src/report at ${opts.base}`, bName = opts.b || 'src/report here';
  console.log(`A: ${aName}\nB: ${bName}${opts.runs.length ? ' (for a program run: the page it wrote)' : ''}`);
  const jobs = cases(opts).map((c) => ({ name: c.name, inApp: c.inApp,
    a: fillTemplate(a, c.record, c.history), b: fillTemplate(b, c.record, c.history) }));
  for (const dir of opts.runs) {
    const p = programPage(dir);
    // The record's text as the program put it into its page.
    const written = /\nvar RESULT = ([\s\S]*?);\nQV\.render\(/.exec(p.page);
    if (!written) throw new Error(`${dir}: the page holds no record`);
    jobs.push({ name: `program run in ${dir}`, inApp: false,
      a: fillTemplate(a, written[1], p.history), b: p.page });
  }
  if (opts.only) jobs.splice(0, jobs.length, ...jobs.filter((j) => j.name.includes(opts.only)));
  const browser = await launchBrowser();
  let differ = 0;
  try {
    for (const j of jobs) {
      const [ga, gb] = [await look(browser, j.a, j.inApp), await look(browser, j.b, j.inApp)];
      if (opts.parts) {
        for (const k of Object.keys(ga.parts)) ga['part ' + k] = ga.parts[k], gb['part ' + k] = gb.parts[k];
      }
      const keys = opts.parts ? Object.keys(ga.parts).map((k) => 'part ' + k).concat(['errors'])
        : ['dom', 'text', 'summary', 'errors', 'screenshot'];
      const bad = keys.filter((k) => ga[k] !== gb[k]);
      if (bad.length) differ++;
      console.log(`${bad.length ? 'DIFFERS' : 'same   '} ${j.name}${j.inApp ? ' (in the app)' : ''}: ` +
        `${ga.dom.length} chars of document, summary ${ga.summary.length} chars` +
        (ga.errors ? ', page errors on both sides' : ''));
      for (const k of bad) console.log(`  ${k} ${firstDifference(String(ga[k]), String(gb[k]))}`);
    }
  } finally {
    await browser.close();
  }
  console.log(`${jobs.length - differ} of ${jobs.length} cases the same`);
  process.exitCode = differ ? 1 : 0;
}

main().catch((e) => { console.error(e); process.exitCode = 2; });
