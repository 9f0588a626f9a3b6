'use strict';
// Opens a report page in headless Chromium (every request off the disk
// refused) and prints its first card as one line of JSON:
//   node tests/lab/first-card.js PAGE.html [SCREENSHOT.png]
// {"cls": class, "verdict": data-verdict or "", "gauge": bool, "text": its text, "errors": [...]};
// "gauge" is whether the page shows the score's gauge anywhere.
const path = require('node:path');
const { launchBrowser } = require(path.join(__dirname, '../report/helpers/browser.js'));

(async () => {
  const [page, shot] = process.argv.slice(2);
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'he-IL' });
    await context.route('**/*', (r) => (/^(file|data):/.test(r.request().url()) ? r.continue() : r.abort()));
    const p = await context.newPage();
    const errors = [];
    p.on('pageerror', (e) => errors.push(e.message));
    await p.goto('file://' + path.resolve(page));
    const card = await p.$eval('#qv-root > section', (s) => ({
      cls: s.className, verdict: s.getAttribute('data-verdict') || '',
      gauge: !!document.querySelector('.qv-gauge-svg'), text: s.innerText.replace(/\s+/g, ' ').trim()
    }));
    if (shot) await p.screenshot({ path: shot, fullPage: false });
    console.log(JSON.stringify(Object.assign(card, { errors })));
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e.message); process.exit(1); });
