'use strict';
// Starts loopback test networks (tools/testnet/testnet.js) for test programs
// that run under Wine and so cannot start a Linux process themselves.
//
//   node tools/windows/testnet-broker.js
//
// Prints one line, {"broker":PORT}, then listens on 127.0.0.1:PORT. Every
// connection gets a test network of its own: the broker starts testnet.js in
// a fresh scratch folder and passes its ready line on. When the client closes
// its sending side (or its connection dies), the broker closes the network's
// stdin, so the network ends as it does when a POSIX parent exits; it then
// sends {"exit":STATUS} and closes the connection. The broker runs until its
// own stdin closes and takes every network it started with it.

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const testnetScript = path.join(__dirname, '..', 'testnet', 'testnet.js');
const children = new Set();

function serve(sock) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-testnet-'));
  const child = childProcess.spawn(process.execPath, [testnetScript, '--dir', dir, '--cleanup'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  children.add(child);
  let out = '';
  let ready = false;
  child.stdout.on('data', (d) => {
    if (ready) return;
    out += d.toString('utf8');
    const nl = out.indexOf('\n');
    if (nl >= 0) {
      ready = true;
      if (!sock.destroyed) sock.write(out.slice(0, nl + 1));
    }
  });
  const release = () => {
    if (!child.stdin.destroyed) child.stdin.end();
  };
  child.stdin.on('error', () => {});
  sock.on('end', release);
  sock.on('close', release);
  sock.on('error', release);
  child.on('exit', (code, signal) => {
    children.delete(child);
    const status = code !== null ? code : 128 + (os.constants.signals[signal] || 0);
    if (!sock.destroyed) sock.end(JSON.stringify({ exit: status }) + '\n');
  });
}

const server = net.createServer({ allowHalfOpen: true }, serve);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ broker: server.address().port }) + '\n');
});

function shutdown() {
  server.close();
  for (const c of children) {
    if (!c.stdin.destroyed) c.stdin.end();
  }
  setTimeout(() => {
    for (const c of children) c.kill('SIGKILL');
    process.exit(0);
  }, 3000).unref();
}
process.stdin.on('end', shutdown);
process.stdin.on('error', shutdown);
process.stdin.resume();
process.on('SIGTERM', shutdown);
