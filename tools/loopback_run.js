#!/usr/bin/env node
'use strict';
// Runs the program twice against the loopback test network, as the program
// tests do (every outside service answered on 127.0.0.1), so the second page
// carries the first run in its history. Each run writes its page and record
// into OUT/first and OUT/second and its console into OUT/console-first.txt and
// OUT/console-second.txt. For comparing what two builds write and print,
// e.g. with tools/page_compare.js --run OUT/second.
//
//   node tools/loopback_run.js PROGRAM OUT
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');

function startTestnet(scratch) {
  const child = spawn(process.execPath, [path.join(root, 'tools/testnet/testnet.js'), '--dir', scratch, '--cleanup'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('the test network did not report ready in 20 s')), 20000);
    child.stdout.on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      resolve({ child, info: JSON.parse(text.slice(0, nl)) });
    });
    child.on('exit', (code) => reject(new Error(`the test network left with ${code}`)));
  });
}

async function main() {
  const [program, out] = process.argv.slice(2);
  if (!program || !out) {
    console.error('usage: loopback_run.js PROGRAM OUT');
    process.exit(2);
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-loopback-'));
  const { child, info } = await startTestnet(path.join(scratch, 'net'));
  try {
    const url = (server, p, host = 'localhost') =>
      `${['http', 'proxy', 'control'].includes(server) ? 'http' : 'https'}://${host}:${info[server]}${p}`;
    const env = Object.assign({}, process.env, {
      XDG_STATE_HOME: path.join(scratch, 'state'),
      QUORVEL_REACH_IP_URL: url('h2', '/cdn-cgi/trace', '127.0.0.1'),
      QUORVEL_PORTAL_URL: url('http', '/generate_204', '127.0.0.1'),
      QUORVEL_REACH_GATEWAY: '127.0.0.1',
      QUORVEL_TRACE_IP_URLS: url('http', '', '127.0.0.1') + ',' +
        (info.h2_v6 ? url('h2_v6', '', '[::1]') : `http://[::1]:${info.closed}`),
      QUORVEL_PUBLIC_DNS: `cloudflare=127.0.0.2:${info.dns3},google=127.0.0.1:${info.dns2},quad9=127.0.0.1:${info.dns1}`
    });
    for (const v of ['QUORVEL_GEOJS_URL', 'QUORVEL_IPINFO_URL', 'QUORVEL_TRACE_URL', 'QUORVEL_RIPESTAT_URL',
      'QUORVEL_NETFREE_URL', 'QUORVEL_NETFREE_GEO_URL']) env[v] = url('http', '');
    // The program reads its list of sites from beside itself.
    const bin = path.join(scratch, 'quorvel');
    fs.copyFileSync(program, bin);
    fs.chmodSync(bin, 0o755);
    fs.writeFileSync(path.join(scratch, 'targets.json'), JSON.stringify({
      sites: [
        { id: 'ok', name: 'אתר', url: url('h2', '/ok'), group: 'il' },
        { id: 'ok1', name: 'Site One', url: url('h1', '/ok'), group: 'world' },
        { id: 'blocked', name: '</script>', url: url('h2', '/block'), group: 'world' },
        { id: 'gone', name: 'Gone', url: url('h2', '/status/404'), group: 'il' }
      ],
      downloads: [{ id: 'file', name: 'f', url: url('h2', '/status/404'), group: 'world' }],
      block_markers: ['blockpage']
    }));
    fs.mkdirSync(out, { recursive: true });
    for (const run of ['first', 'second']) {
      const dir = path.join(out, run);
      fs.rmSync(dir, { recursive: true, force: true });
      fs.mkdirSync(dir);
      const r = spawnSync(bin, ['-noopen', '-json', '-out', dir, '-cafile', info.ca, '-link', 'wifi', '-mode', 'android',
        '-dns', '127.0.0.1'], { env, encoding: 'utf8', timeout: 180000 });
      fs.writeFileSync(path.join(out, `console-${run}.txt`), r.stdout + r.stderr);
      console.log(`${run}: exit ${r.status}, ${fs.readdirSync(dir).join(' ')}`);
      if (r.status !== 0) process.exitCode = 1;
    }
  } finally {
    child.stdin.end();
    child.kill('SIGTERM');
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(2); });
