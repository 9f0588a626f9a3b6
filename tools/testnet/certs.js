'use strict';
// Mints the throw-away certificate authorities and leaf certificates of the
// loopback test network with the openssl command. EC P-256 keys keep the whole
// run well under a second; independent steps run side by side.

const { execFile } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

// Every name a normal leaf answers for: the invented zone, its apex,
// localhost, and both loopback addresses as IP SANs.
const LEAF_SAN = 'subjectAltName=DNS:localhost,DNS:qv.test,DNS:*.qv.test,IP:127.0.0.1,IP:::1';

const OPENSSL_CONFIG = `
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[inter]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ca]
default_ca = backdated
[backdated]
database = ca-index.txt
new_certs_dir = .
serial = ca-serial
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
x509_extensions = leaf
[anything]
commonName = optional
`;

function openssl(dir, args) {
  return new Promise((resolve, reject) => {
    execFile('openssl', args, { cwd: dir }, (err, _stdout, stderr) => {
      if (err) reject(new Error(`openssl ${args.join(' ')} failed: ${stderr || err.message}`));
      else resolve();
    });
  });
}

function newKey(dir, name) {
  return openssl(dir, ['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', name]);
}

function selfSigned(dir, key, subject, out) {
  return openssl(dir, ['req', '-config', 'openssl.cnf', '-x509', '-new', '-key', key,
    '-subj', subject, '-days', '3650', '-extensions', 'root', '-out', out]);
}

function signed(dir, { key, subject, caCert, caKey, ext, san, out, days = 825 }) {
  const args = ['req', '-config', 'openssl.cnf', '-x509', '-new', '-key', key,
    '-CA', caCert, '-CAkey', caKey, '-subj', subject, '-days', String(days), '-extensions', ext,
    '-out', out];
  if (san) args.push('-addext', san);
  return openssl(dir, args);
}

// `openssl req -x509` refuses a validity in the past, so the expired leaf goes
// through `openssl ca`, which takes explicit start and end dates.
async function expiredLeaf(dir) {
  fs.writeFileSync(path.join(dir, 'ca-index.txt'), '');
  fs.writeFileSync(path.join(dir, 'ca-serial'), '1000\n');
  await openssl(dir, ['req', '-config', 'openssl.cnf', '-new', '-key', 'leaf.key',
    '-subj', '/CN=expired.qv.test', '-addext', LEAF_SAN, '-out', 'expired.csr']);
  await openssl(dir, ['ca', '-batch', '-config', 'openssl.cnf', '-cert', 'ca.pem', '-keyfile', 'ca.key',
    '-in', 'expired.csr', '-out', 'expired.pem', '-notext',
    '-startdate', '20200101000000Z', '-enddate', '20200201000000Z']);
}

// A leaf of about 358 KB, for localhost and several thousand invented names:
// larger than a TLS client's default limit on the certificate message.
async function bigLeaf(dir) {
  const names = ['DNS.1 = localhost', 'DNS.2 = *.qv.test'];
  while (names.length < 6500) {
    const i = names.length + 1;
    names.push(`DNS.${i} = n${String(i).padStart(5, '0')}.a-long-invented-label-for-size.example.qv.test`);
  }
  fs.writeFileSync(path.join(dir, 'big.cnf'), `${OPENSSL_CONFIG}
[big]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = @big_names
[big_names]
${names.join('\n')}
`);
  await openssl(dir, ['req', '-config', 'big.cnf', '-x509', '-new', '-key', 'leaf.key',
    '-CA', 'ca.pem', '-CAkey', 'ca.key', '-subj', '/CN=localhost', '-days', '825', '-extensions', 'big',
    '-out', 'big_leaf.pem']);
}

function concat(dir, out, parts) {
  fs.writeFileSync(path.join(dir, out),
    parts.map((p) => fs.readFileSync(path.join(dir, p), 'utf8')).join(''));
}

// Issuing authorities whose subject forms the issuer-text tests need. They are
// intermediates under the test root, so ca.pem alone trusts every leaf.
const INTERMEDIATES = [
  { id: 'two_o', subject: '/O=First Org/O=Second Org/CN=Two Org Issuing CA' },
  { id: 'cn_only', subject: '/CN=Lone Name Issuing CA' },
  { id: 'none', subject: '/C=IL/OU=Nameless Unit' },
];

async function mint(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'openssl.cnf'), OPENSSL_CONFIG);

  await Promise.all([
    newKey(dir, 'ca.key').then(() =>
      selfSigned(dir, 'ca.key', '/O=Quorvel Test/CN=Quorvel Test Root', 'ca.pem')),
    newKey(dir, 'other_ca.key').then(() =>
      selfSigned(dir, 'other_ca.key', '/O=Unrelated Test Authority/CN=Unrelated Test Root', 'other_ca.pem')),
    newKey(dir, 'leaf.key'),
    // Finite-field Diffie-Hellman suites need an RSA leaf.
    openssl(dir, ['genrsa', '-out', 'rsa.key', '2048']),
    // A 1024-bit group, which TLS clients of today refuse.
    openssl(dir, ['dhparam', '-dsaparam', '-out', 'dh1024.pem', '1024']),
    ...INTERMEDIATES.map((i) => newKey(dir, `int_${i.id}.key`)),
  ]);

  const leaf = (subject, caCert, caKey, out, san = LEAF_SAN) =>
    signed(dir, { key: 'leaf.key', subject, caCert, caKey, ext: 'leaf', san, out });

  await Promise.all([
    leaf('/CN=localhost', 'ca.pem', 'ca.key', 'leaf.pem'),
    leaf('/CN=wrong.invalid', 'ca.pem', 'ca.key', 'wrong_name.pem', 'subjectAltName=DNS:wrong.invalid'),
    leaf('/CN=localhost', 'other_ca.pem', 'other_ca.key', 'other_leaf.pem'),
    expiredLeaf(dir),
    bigLeaf(dir),
    signed(dir, { key: 'rsa.key', subject: '/CN=localhost', caCert: 'ca.pem', caKey: 'ca.key', ext: 'leaf',
      san: LEAF_SAN, out: 'rsa_leaf.pem' }),
    // A login portal's own certificate, shown for every site it holds.
    leaf('/CN=login.portal.invalid', 'other_ca.pem', 'other_ca.key', 'portal.pem',
      'subjectAltName=DNS:login.portal.invalid'),
    ...INTERMEDIATES.map((i) =>
      signed(dir, { key: `int_${i.id}.key`, subject: i.subject, caCert: 'ca.pem', caKey: 'ca.key',
        ext: 'inter', out: `int_${i.id}.pem` })
        .then(() => leaf('/CN=localhost', `int_${i.id}.pem`, `int_${i.id}.key`, `leaf_${i.id}.pem`))
        .then(() => concat(dir, `chain_${i.id}.pem`, [`leaf_${i.id}.pem`, `int_${i.id}.pem`]))),
  ]);
  concat(dir, 'all_ca.pem', ['ca.pem', 'other_ca.pem']);
}

// Minting costs about a second of CPU (an RSA key, DH parameters, a 358 KB
// certificate) and every test process starts a network of its own, so the
// files are minted once for each version of this file and kept in a folder of
// the temporary directory; each network copies them into its own folder. A
// folder someone else owns, or one that is not finished, is never used.
function cacheDir() {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(__filename)).digest('hex').slice(0, 16);
  const uid = typeof process.getuid === 'function' ? process.getuid() : 0;
  return path.join(os.tmpdir(), `quorvel-testnet-certs-${uid}-${digest}`);
}

function usable(cache) {
  try {
    const st = fs.lstatSync(cache);
    const own = typeof process.getuid !== 'function' || st.uid === process.getuid();
    return st.isDirectory() && own && (st.mode & 0o022) === 0 && fs.existsSync(path.join(cache, 'complete'));
  } catch (e) {
    return false;
  }
}

async function cachedMint() {
  const cache = cacheDir();
  if (usable(cache)) return cache;
  const tmp = `${cache}.${process.pid}.tmp`;
  fs.rmSync(tmp, { recursive: true, force: true });
  fs.mkdirSync(tmp, { mode: 0o700 });
  try {
    await mint(tmp);
  } catch (e) {
    fs.rmSync(tmp, { recursive: true, force: true });
    throw e;
  }
  fs.writeFileSync(path.join(tmp, 'complete'), '');
  try {
    fs.renameSync(tmp, cache);
  } catch (e) {
    // Another network finished first (or a stale folder is in the way).
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  return usable(cache) ? cache : null;
}

// Returns { files: {...}, tls: {name: {key, cert}} } where cert is the PEM chain to serve.
async function makeCertificates(dir) {
  fs.mkdirSync(dir, { recursive: true });
  let cache = null;
  try {
    cache = await cachedMint();
  } catch (e) {
    cache = null;
  }
  if (cache) {
    for (const f of fs.readdirSync(cache)) fs.copyFileSync(path.join(cache, f), path.join(dir, f));
  } else {
    await mint(dir);
  }

  const read = (f) => fs.readFileSync(path.join(dir, f));
  const key = read('leaf.key');
  return {
    files: {
      ca: path.join(dir, 'ca.pem'),
      other_ca: path.join(dir, 'other_ca.pem'),
      all_ca: path.join(dir, 'all_ca.pem'),
    },
    tls: {
      main: { key, cert: read('leaf.pem') },
      issuer_two_o: { key, cert: read('chain_two_o.pem') },
      issuer_cn_only: { key, cert: read('chain_cn_only.pem') },
      issuer_none: { key, cert: read('chain_none.pem') },
      expired: { key, cert: read('expired.pem') },
      wrong_name: { key, cert: read('wrong_name.pem') },
      other_ca: { key, cert: read('other_leaf.pem') },
      portal: { key, cert: read('portal.pem') },
      big: { key, cert: read('big_leaf.pem') },
      dh1024: { key: read('rsa.key'), cert: read('rsa_leaf.pem'), dhparam: read('dh1024.pem') },
    },
  };
}

module.exports = { makeCertificates };
