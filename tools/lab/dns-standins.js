'use strict';
// Stand-ins for the public resolvers and a slow resolver, for the lab's DNS
// checks. Runs in the server namespace; each argument is ROLE@ADDRESS:
//   cloudflare  answers whoami.cloudflare (class CH, TXT) with the asker's address
//   google      answers o-o.myaddr.l.google.com (TXT) with the resolver's own
//               egress address, as Google's name servers see it
//   quad9       answers id.server (class CH, TXT) with a server name under rrdns.pch.net
//   slow=MS=UPSTREAM  forwards every question to UPSTREAM:53 after MS milliseconds
// Every other name gets NXDOMAIN at once, which is an answer in its own right.
// Ends when its stdin closes.

const dgram = require('dgram');
const { parseQuery, buildReply } = require('../testnet/dns');

const IDENTITY = {
  cloudflare: (q, rinfo) => (q.lname === 'whoami.cloudflare' && q.qclass === 3 ? { txt: [rinfo.address] } : null),
  google: (q) => (q.lname === 'o-o.myaddr.l.google.com' && q.qclass === 1
    ? { txt: ['172.253.226.35', 'edns0-client-subnet 10.77.0.0/24'] } : null),
  quad9: (q) => (q.lname === 'id.server' && q.qclass === 3 ? { txt: ['res100.lab.rrdns.pch.net'] } : null),
};

function serve(role, address) {
  const sock = dgram.createSocket(address.includes(':') ? 'udp6' : 'udp4');
  sock.on('error', (e) => process.stderr.write(`dns-standins: ${role}@${address}: ${e.message}\n`));
  const [kind, delay, upstream] = role.split('=');
  sock.on('message', (msg, rinfo) => {
    const q = parseQuery(msg);
    if (!q) return;
    if (kind === 'slow') {
      setTimeout(() => {
        const up = dgram.createSocket('udp4');
        const done = setTimeout(() => up.close(), 3000);
        up.on('message', (reply) => {
          clearTimeout(done);
          up.close();
          sock.send(reply, rinfo.port, rinfo.address);
        });
        up.send(msg, 53, upstream);
      }, Number(delay));
      return;
    }
    const e = IDENTITY[kind](q, rinfo);
    sock.send(buildReply(msg, q, e), rinfo.port, rinfo.address);
  });
  sock.bind(53, address);
  return sock;
}

const socks = process.argv.slice(2).map((a) => {
  const at = a.lastIndexOf('@');
  return serve(a.slice(0, at), a.slice(at + 1));
});
process.stdin.resume();
process.stdin.on('end', () => { socks.forEach((s) => s.close()); process.exit(0); });
process.stdout.write('ready\n');
