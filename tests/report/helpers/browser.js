'use strict';
const { before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
// Headless Chromium as the browser tests start it: the flags keep it from
// reaching for the network on its own, which this machine refuses.
const CHROMIUM = process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium';

function launchBrowser() {
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync']
  });
}

// The program's own page writer and the folder for screenshots and PDFs.
const { root } = require('./template.js');
const TOOL = process.env.QUORVEL_RENDER || path.join(root, 'build/tools/render_report');
const ARTIFACTS = path.join(root, 'build/report-artifacts');
const toolMissing = !fs.existsSync(TOOL);
// Without the page writer the browser suites skip, except in CI, where its
// absence is a failure.
const skip = toolMissing && !process.env.CI
  ? `render tool not found at ${TOOL}: build it with scripts/build or set QUORVEL_RENDER`
  : false;

// One browser and one scratch folder for the suite it is called in,
// started before its tests and removed after them.
function useBrowser(tmpPrefix) {
  const session = { browser: null, workDir: null };
  before(async () => {
    assert.ok(!toolMissing, `render tool not found at ${TOOL} (CI is set, so this is a failure)`);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    session.workDir = fs.mkdtempSync(path.join(os.tmpdir(), tmpPrefix));
    session.browser = await launchBrowser();
  });
  after(async () => {
    if (session.browser) await session.browser.close();
    if (session.workDir) fs.rmSync(session.workDir, { recursive: true, force: true });
  });
  return session;
}

module.exports = { CHROMIUM, launchBrowser, TOOL, ARTIFACTS, skip, useBrowser };
