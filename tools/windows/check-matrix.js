'use strict';
// Checks the files of a whole run against the misbehaving loopback internet
// (tools/windows/matrix-run):
//   node check-matrix.js FOLDER PLAN_JSON
// FOLDER must hold the program, its targets and CA files and exactly one
// report page and one record of the run; the record must parse, the page
// carry it, and every item that failed say why.

const fs = require('fs');
const path = require('path');

const [folder, planText] = process.argv.slice(2);
const plan = JSON.parse(planText);
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};

const files = fs.readdirSync(folder);
const pages = files.filter((f) => /^Tarsik-Quorvel-.*\.html$/.test(f));
const jsons = files.filter((f) => /^Tarsik-Quorvel-.*\.json$/.test(f));
check(pages.length === 1 && jsons.length === 1, `one page and one record beside the program (${files.join(', ')})`);
const others = files.filter((f) => !['quorvel.exe', 'targets.json', 'ca.pem', ...pages, ...jsons].includes(f));
check(others.length === 0, `nothing else left beside the program (${others.join(', ')})`);
if (pages.length !== 1 || jsons.length !== 1) process.exit(1);

const text = fs.readFileSync(path.join(folder, jsons[0]), 'utf8');
let r;
try {
  r = JSON.parse(text);
} catch (e) {
  check(false, `the record parses (${e.message})`);
  process.exit(1);
}
check(fs.readFileSync(path.join(folder, pages[0]), 'utf8').includes(text), 'the page carries the record');

const labelled = (item, what) => {
  if (!item || item.ok || item.blocked) return;
  check(typeof item.err === 'string' && item.err !== '' && Buffer.byteLength(item.err) <= 80,
    `${what} failed with a label (${item.err})`);
};
const siteKeys = Object.keys(plan.modes).filter((k) => k.startsWith('site:'));
check((r.sites || []).length === siteKeys.length, `every site recorded (${(r.sites || []).length} of ${siteKeys.length})`);
for (const s of r.sites || []) labelled(s, `site ${s.id}`);
for (const k of ['down', 'up']) labelled(r.bandwidth && r.bandwidth[k], `bandwidth ${k}`);
check((r.downloads || []).length === plan.downloads, `every real download recorded (${(r.downloads || []).length})`);
for (const d of r.downloads || []) labelled(d, `download ${d.id}`);
const site = (id) => (r.sites || []).find((s) => s.id === id) || {};
// (A site's redirect is its response: the probe does not follow it.)
for (const id of ['s-silent_tcp', 's-tls_stall', 's-other_scheme', 's-big_headers']) {
  check(site(id).ok === false, `${id} failed (${site(id).err})`);
}
check(site('s-big_headers').err !== 'reset', `a megabyte of headers is not called a reset (${site('s-big_headers').err})`);
check(site('s-other_scheme').err !== 'refused', `the redirect to gopher was not followed (${site('s-other_scheme').err})`);

if (failures.length) {
  console.log(`check-matrix: ${failures.length} check(s) failed`);
  process.exit(1);
}
