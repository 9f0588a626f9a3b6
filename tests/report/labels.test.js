'use strict';
// The page reads the record's labels by their bytes; the program spells
// them once, in src/result/labels.h. These tests hold the page's words
// against that header, so rewording a label on either side fails here.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const QV = require('../../src/report/page.js');

const root = path.join(__dirname, '../..');
const read = (p) => fs.readFileSync(path.join(root, p), 'utf8');

// name -> text for every label of the header. Each label is one literal on
// its own line, so a line that declares one in any other way is an error.
function headerLabels() {
  const text = read('src/result/labels.h');
  const labels = new Map();
  for (const line of text.split('\n')) {
    if (!/^\s*inline constexpr/.test(line)) continue;
    const m = line.match(/^inline constexpr char (k\w+)\[\] = "((?:[^"\\]|\\.)*)";/);
    assert.ok(m, 'a label spelt as one literal: ' + line);
    assert.ok(!labels.has(m[1]), 'one definition of ' + m[1]);
    labels.set(m[1], JSON.parse('"' + m[2] + '"'));
  }
  assert.ok(labels.size > 0, 'labels found in labels.h');
  return labels;
}
const LABELS = headerLabels();
const label = (name) => {
  assert.ok(LABELS.has(name), name + ' in labels.h');
  return LABELS.get(name);
};
const texts = new Set(LABELS.values());

const pageFiles = fs.readdirSync(path.join(root, 'src/report/js')).filter((f) => f.endsWith('.js'))
  .map((f) => 'src/report/js/' + f);

// Every word the page compares a record's "err" with, by file.
function pageErrWords() {
  const out = [];
  for (const f of pageFiles) {
    for (const m of read(f).matchAll(/\berr\s*[!=]==?\s*'([^']*)'/g)) out.push([f, m[1]]);
  }
  return out;
}
// The keys of an object literal the page spells as `var NAME = { 'key': ... }`.
function literalKeys(file, name) {
  const m = read(file).match(new RegExp('var ' + name + ' = \\{([\\s\\S]*?)\\n\\};'));
  assert.ok(m, name + ' in ' + file);
  return [...m[1].matchAll(/^\s*'([^']+)':/gm)].map((k) => k[1]);
}

// The labels of the header's sections that a record's "err" can hold: all
// but the reachability verdicts and the resolver's answers, which the page
// reads as verdicts or never sees.
function errLabels() {
  const text = read('src/result/labels.h');
  const out = [];
  let inErr = true;
  for (const line of text.split('\n')) {
    if (/^\/\/ ---- /.test(line)) inErr = !/reachability verdict|resolver's answer/.test(line);
    const m = line.match(/^inline constexpr char (k\w+)\[\] = "((?:[^"\\]|\\.)*)";/);
    if (m && inErr) out.push([m[1], JSON.parse('"' + m[2] + '"')]);
  }
  return out;
}
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

test('every error word the page matches is a label of the program', () => {
  const words = pageErrWords();
  assert.ok(words.length >= 3, 'the page compares err with words: ' + JSON.stringify(words));
  for (const [file, word] of words) assert.ok(texts.has(word), `${file} matches err against "${word}", not a label`);
  for (const key of literalKeys('src/report/js/loaded.js', 'MISSING_WHY')) {
    assert.ok(texts.has(key), `MISSING_WHY's "${key}" is not a label`);
  }
  // The words table is keyed by the record's bytes: each key is a label, or
  // a label with the refused handshake's alert after it.
  for (const key of Object.keys(QV.CAUSE_WORDS)) {
    const base = key.replace(/ \(alert $/, '');
    assert.ok(texts.has(base), `CAUSE_WORDS's "${key}" is not a label`);
  }
});

test('every label a record\'s err can hold has the page\'s words', () => {
  const labels = errLabels();
  assert.ok(labels.length >= 15, 'err labels in labels.h: ' + labels.length);
  for (const [name, text] of labels) {
    assert.ok(own(QV.CAUSE_WORDS, text), `${name} ("${text}") has no words on the page`);
    const c = QV.CAUSE_WORDS[text];
    assert.ok(c.kind && /[\u0590-\u05FF]/.test(c.words), name);
  }
  // A status or an alert follows these two.
  assert.ok(QV.CAUSE_WORDS[label('kHttpStatus')].prefix, 'a status follows "http "');
  assert.equal(QV.causeWords(label('kHttpStatus') + '503').kind, 'http');
  assert.equal(QV.causeWords(label('kTlsRefused') + ' (alert 40)').kind, 'tls');
});

test('the page sorts each request failure label into its cause', () => {
  const { causeOf, CAUSES } = QV.reach;
  const rows = [['kDns', 'dns'], ['kTimeout', 'timeout'], ['kTlsCert', 'tls-cert'], ['kRefused', 'conn'],
    ['kReset', 'conn']];
  for (const [name, cause] of rows) assert.equal(causeOf(label(name)), cause, name);
  for (const [cause] of CAUSES) assert.ok(cause === 'other' || rows.some((r) => r[1] === cause), cause);
  // The program's own TLS texts are no cause of their own.
  for (const name of ['kTlsOldVersion', 'kTlsNoCipher', 'kTlsTooLarge', 'kTlsSmallDH', 'kTlsRefused']) {
    assert.equal(causeOf(label(name)), 'other', name);
  }
});

test('the program\'s own TLS texts are their own words; the short labels their kind', () => {
  assert.equal(label('kTlsPrefix'), 'tls: ');
  const tlsOwn = ['kTlsOldVersion', 'kTlsNoCipher', 'kTlsTooLarge', 'kTlsSmallDH', 'kTlsRefused'];
  const words = new Set();
  for (const name of tlsOwn) {
    assert.ok(label(name).startsWith(label('kTlsPrefix')), name);
    const c = QV.causeWords(label(name));
    assert.equal(c.kind, 'tls', name);
    assert.equal(c.detail, label(name), name);
    words.add(c.words);
  }
  // Each says its own reason, not the prefix's general words.
  assert.equal(words.size, tlsOwn.length);
  assert.ok(!words.has(QV.CAUSE_WORDS[label('kTlsPrefix')].words));
  const kinds = [['kDns', 'dns'], ['kTimeout', 'timeout'], ['kTlsCert', 'tls-cert'], ['kRefused', 'refused'],
    ['kReset', 'reset']];
  for (const [name, kind] of kinds) assert.equal(QV.causeWords(label(name)).kind, kind, name);
});

test('the page says why each way under load was not measured', () => {
  const why = literalKeys('src/report/js/loaded.js', 'MISSING_WHY');
  for (const name of ['kNoAnswer', 'kClosesConnections']) assert.ok(why.includes(label(name)), name);
  // A way whose stage moved no data reads as not loaded, not as missing.
  assert.ok(pageErrWords().some(([f, w]) => f.endsWith('loaded.js') && w === label('kNoLoad')), 'loaded.js reads kNoLoad');
});

test('every reachability verdict the program writes has the page\'s words, and no other', () => {
  const verdicts = ['kNoLink', 'kNoRoute', 'kPortal', 'kNoDns', 'kNoInternet'].map(label);
  assert.deepEqual(Object.keys(QV.reach.REACH).sort(), verdicts.slice().sort());
  for (const v of verdicts) assert.equal(QV.reach.reachVerdict({ reach: { verdict: v } }), v);
  assert.equal(QV.reach.reachVerdict({ reach: { verdict: label('kReachOk') } }), '');
});

test('the page counts a probe lost after as long as the program waits for it', () => {
  const m = read('src/speed/loaded.h').match(/probeBudget\{(\d+)\}/);
  assert.ok(m, 'probeBudget in loaded.h');
  assert.equal(QV.loaded.LOST_MS, Number(m[1]));
});
