'use strict';
// A failure's cause as the page says it: by the record's exact label, in
// Hebrew words of its kind, with a label to show beside them that never
// carries an address's query, a token or a tail's cut word.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const QV = require('../../src/report/page.js');
const { root } = require('./helpers/template.js');

const SECRET = /levi|token|abc\b|user=/;

test('the program\'s own labels each have their kind and words', () => {
  const rows = [
    ['timeout', 'timeout', 'לא ענה בזמן'],
    ['dns', 'dns', 'השם לא נמצא'],
    ['tls-cert', 'tls-cert', 'תעודת האבטחה לא מהימנה'],
    ['refused', 'refused', 'החיבור נדחה'],
    ['reset', 'reset', 'החיבור נותק'],
    ['tls: server supports only TLS 1.0/1.1', 'tls', 'השרת תומך רק בהצפנה ישנה'],
    ['tls: server refused the handshake (alert 42)', 'tls', 'השרת סירב לחיבור המוצפן'],
    ['http 404', 'http', 'השרת החזיר שגיאה 404'],
    ['http 503', 'http', 'השרת החזיר שגיאה 503'],
    ['no data', 'no-data', 'לא הגיעו נתונים'],
    ['stopped after 10 redirects', 'redirects', 'יותר מדי הפניות']
  ];
  for (const [err, kind, words] of rows) {
    const c = QV.causeWords(err);
    assert.deepEqual([c.kind, c.words], [kind, words], err);
    assert.equal(c.detail, err, `${err}: the record's own label is shown as it is`);
  }
  assert.deepEqual(QV.causeWords(''), { kind: '', words: '', detail: '' });
  assert.deepEqual(QV.causeWords(undefined), { kind: '', words: '', detail: '' });
  // Forms that only look like the figure-carrying labels are a library's text.
  assert.equal(QV.causeWords('http 4041').kind, 'other');
  assert.equal(QV.causeWords('HTTP 404').kind, 'other');
});

test('a library\'s text: the words that say what happened, else another fault', () => {
  const rows = [
    // The last bytes of a long text, as the program keeps them.
    ['eout"; 0: connection refused', 'refused', 'החיבור נדחה'],
    ['proxyconnect tcp: dial tcp 10.0.0.5:8080: connection refused', 'refused', 'החיבור נדחה'],
    ['read: unexpected EOF (SSL routines::unexpected eof while reading)', 'reset', 'החיבור נותק'],
    ['net/http: TLS handshake timeout', 'timeout', 'לא ענה בזמן'],
    ['tls: sslv3 alert bad certificate', 'tls-cert', 'תעודת האבטחה לא מהימנה'],
    ['tls: wrong version number', 'tls', 'החיבור המוצפן נכשל'],
    ['hake: OpenSSL/3.0.22: error:0A000410:SSL routines::sslv3 alert handshake failure', 'tls', 'החיבור המוצפן נכשל'],
    ['parse "http://a b/": invalid URL', 'other', 'תקלה אחרת'],
    ['something nobody wrote down', 'other', 'תקלה אחרת']
  ];
  for (const [err, kind, words] of rows) assert.deepEqual([QV.causeWords(err).kind, QV.causeWords(err).words], [kind, words], err);
});

test('a redirect\'s address never shows its query, on screen or in the label', () => {
  const labels = [
    'redirect to https://login.example/?user=levi&token=abc',
    'failed to parse Location header "https://portal.example/login?user=levi&token=abc"',
    // Its last 80 bytes, which start inside the address.
    ('failed to parse Location header "https://portal.example/a/very/long/path/login?user=levi&token=abc"').slice(-80),
    'rtal.example/#user=levi&token=abc',
    'gin user=levi token=abcdefghijklmnopqrstuvwxyz0123456789 refused'
  ];
  for (const err of labels) {
    const c = QV.causeWords(err);
    assert.ok(!SECRET.test(c.words + ' ' + c.detail), `${err}: ${JSON.stringify(c)}`);
    const cell = QV.statusCell({ ok: false, err });
    assert.ok(!SECRET.test(cell), `${err}: ${cell}`);
  }
  assert.equal(QV.causeWords(labels[0]).detail, 'redirect to https://login.example/');
  assert.equal(QV.causeWords(labels[4]).kind, 'refused');
});

test('a long label is shown as whole words from its start, a tail without its cut first word', () => {
  const tail = ('x'.repeat(20) + ': Failed to connect to server after 5000 ms: Connection timed out').slice(-80);
  assert.equal(QV.causeWords(tail).detail, 'Failed to connect to server after 5000 ms: Connection timed out');
  // Cut after whole words, with a mark that more followed.
  assert.equal(QV.causeWords('error: ' + 'word '.repeat(13) + 'end').detail, 'error: ' + Array(11).fill('word').join(' ') + ' …');
  // A shorter text is not a tail: its first word stays.
  assert.equal(QV.causeWords('xxxx: Failed to connect').detail, 'xxxx: Failed to connect');
  // Markup in a label is text in the cell.
  const cell = QV.statusCell({ ok: false, err: '<img src=x onerror=alert(1)>' });
  assert.ok(!cell.includes('<img'), cell);
});

test('the sites\' causes group as before: refused and reset together, the program\'s TLS words apart', () => {
  const rows = [['dns', 'dns'], ['timeout', 'timeout'], ['tls-cert', 'tls-cert'], ['refused', 'conn'], ['reset', 'conn'],
    ['tls: certificate too large', 'other'], ['http 404', 'other'], ['eout"; 0: connection refused', 'conn'], ['', 'other'],
    ['whatever', 'other']];
  for (const [err, cause] of rows) assert.equal(QV.reach.causeOf(err), cause, err);
  const groups = QV.reach.failedByCause([{ err: 'refused' }, { err: 'reset' }, { err: 'dns' }, { err: 'x' }]);
  assert.deepEqual(groups.map((g) => [g.cause, g.sites.length]), [['dns', 1], ['conn', 2], ['other', 1]]);
});

// The labels the sources spell as literals where a record's error is set or
// shortErr picks one, and the program's own TLS texts spelt outside the
// labels header.
function programLabels() {
  const src = path.join(root, 'src');
  const files = [];
  (function walk(d) {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(cc|h)$/.test(e.name) && p !== path.join(src, 'result/labels.h')) files.push(p);
    }
  })(src);
  const found = new Set();
  for (const f of files) {
    const text = fs.readFileSync(f, 'utf8');
    // A record's error field set to a literal; "http " takes a status after it.
    for (const m of text.matchAll(/\b(?:r|s|l|b|d)\.Err = "([^"]+)"/g)) found.add(m[1]);
    const short = /std::string shortErr\([^)]*\) \{([\s\S]*?)\n\}/.exec(text);
    if (short) for (const m of short[1].matchAll(/return "([^"]+)";/g)) found.add(m[1]);
    for (const m of text.matchAll(/constexpr std::string_view k\w+ = "(tls: [^"]+)";/g)) found.add(m[1]);
  }
  return found;
}

test('the program spells no label but in its labels header, which the table follows', () => {
  // The words for each label are held against src/result/labels.h by
  // labels.test.js; here, no source writes a record's label as a literal of
  // its own, which that header would not see.
  const labels = programLabels();
  assert.deepEqual([...labels], [], 'labels spelt outside src/result/labels.h');
  assert.ok(QV.CAUSE_WORDS['http '].prefix, 'a status follows "http "');
});
