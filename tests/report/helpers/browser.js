'use strict';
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

module.exports = { CHROMIUM, launchBrowser };
