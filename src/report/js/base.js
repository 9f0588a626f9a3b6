// The page's script, first part: how the record is read and how figures
// and text are written.
//
// The page's script is the files of this folder joined, in the order the
// frame names them, inside one closure (see frame.html): every function is
// seen by every file, a top-level value only by the files after its own.
// Nothing but render.js touches the document.

var DIM = '#888';
var DASH = '–';

// The record comes from outside (this program, the app or the browser
// variant, possibly an older version): every read tolerates a missing
// part or a value of the wrong type instead of throwing.
function obj(x) { return x !== null && typeof x === 'object' && !Array.isArray(x) ? x : {}; }
function list(x) { return Array.isArray(x) ? x.filter(function (e) { return e !== null && typeof e === 'object'; }) : []; }
function flag(x) { return x === true; }
function isNum(x) { return typeof x === 'number' && isFinite(x); }
function n(x) { return isNum(x) ? x : 0; }
function str(x) { return typeof x === 'string' ? x : isNum(x) ? String(x) : ''; }
function okOf(e) { return flag(e.ok); }

function clamp(x) { return x < 0 ? 0 : x > 100 ? 100 : x; }
function hi(x, lo, top) {
  if (!(x > 0)) return 0;
  return clamp(100 * Math.log(x / lo) / Math.log(top / lo));
}
function lo(t, best, worst) {
  return clamp(100 * Math.log(worst / Math.max(n(t), 0.001)) / Math.log(worst / best));
}
function sum(a) { var s = 0; for (var i = 0; i < a.length; i++) s += a[i]; return s; }
function mean(a) { return a.length ? sum(a) / a.length : 0; }
function sorted(a) { return a.slice().sort(function (x, y) { return x - y; }); }
function median(a) {
  if (!a.length) return 0;
  var b = sorted(a), m = b.length >> 1;
  return b.length % 2 ? b[m] : (b[m - 1] + b[m]) / 2;
}
function tailWeighted(a, part) {
  if (!a.length) return 0;
  var b = sorted(a), k = Math.max(1, Math.ceil(b.length / part));
  return 0.65 * mean(b) + 0.35 * mean(b.slice(0, k));
}

function f1(v) {
  v = n(v);
  return String(v >= 100 ? Math.round(v) : Math.round(v * 10) / 10);
}
function secs(ms) { return (Math.round(n(ms) / 10) / 100).toFixed(2); }
function num(v) { return isNum(v) ? String(Math.round(v)) : DASH; }

function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
function ltr(s) { return '<span dir="ltr">' + s + '</span>'; }
// A figure with its sign and unit, one left-to-right unit that never
// breaks; a host name, address or URL, one that breaks only where it would
// not fit the line otherwise. The classes let the stylesheet hold them so.
function fig(html) { return '<span class="qv-ltr" dir="ltr">' + html + '</span>'; }
function nameOf(html) { return '<span class="qv-name" dir="ltr">' + html + '</span>'; }

// The one way the page sets figures and names inside its Hebrew sentences:
// each becomes its own left-to-right unit, so the browser never orders a
// unit before its number, a minus after it or an address's parts apart.
// The punctuation after it stays outside ("1.50," keeps its comma where it
// was written), and digits that belong to a word or follow Latin text
// ("יד2", "Office365", "Windows 11") are left to the browser, which already
// keeps them in order; after a label's colon ("DNS: 14 ms") a figure is the
// label's value and is set apart. A hyphen glued to a Hebrew letter is the
// prefix ("ב-3", "ל-1.1.1.1"), not a minus. Takes plain text, returns HTML.
var NAME = new RegExp([
  'https?://[^\\s<>"\'()]+[^\\s<>"\'().,;:!?]',
  '(?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}',
  '\\d{1,3}(?:\\.\\d{1,3}){3}(?::\\d{1,5})?',
  '(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+[A-Za-z][A-Za-z0-9-]*[A-Za-z0-9](?::\\d{1,5})?'
].join('|'), 'g');
var FIGURE = /[+\u2212-]?\d+(?::\d{2}(?!\d))*(?:[.,]\d+)*(?:%|[ \u00a0](?:Mbps|Gbps|MB|KB|GB|ms|dBm|GHz)(?![A-Za-z]))?/g;
var LETTER = /[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF\u0590-\u05FF\u0600-\u06FF]/;
var LATIN = /[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF]/;
var HEX = /[0-9A-Fa-f]/;
var NBSP = '\u00a0';

// Whether the unit found at [at, end) of text stands on its own: not glued
// to a letter, and not after Latin words that it belongs with.
function standsAlone(text, at, end, taken) {
  if (LETTER.test(text.charAt(at - 1)) || LETTER.test(text.charAt(end))) return false;
  for (var i = at - 1; i >= 0; i--) {
    if (taken[i]) continue;
    var c = text.charAt(i);
    if (c === ':' && i < at - 1 && text.charAt(i + 1) === ' ') return true;
    if (LETTER.test(c)) return !LATIN.test(c);
  }
  return true;
}
function bidiUnits(text) {
  var units = [], taken = [], m;
  NAME.lastIndex = 0;
  while ((m = NAME.exec(text))) {
    var at = m.index, s = m[0], end = at + s.length;
    // An IPv6 address has a hex digit on each side of its run of colons; a
    // host or address glued to a word or a further dot is part of it.
    var six = s.indexOf(':') >= 0 && !/^https?:/.test(s) && !/^[\d.]+:\d+$/.test(s) && !/^[^:]*\.[^:]*:\d+$/.test(s);
    var before = text.charAt(at - 1);
    if ((six && !(HEX.test(s) && /[0-9A-Fa-f]:|:[0-9A-Fa-f]/.test(s))) || /[A-Za-z0-9_.@]/.test(before) ||
        /[A-Za-z0-9_@]/.test(text.charAt(end))) {
      NAME.lastIndex = at + 1;
      continue;
    }
    if (!standsAlone(text, at, end, taken)) continue;
    units.push({ at: at, end: end, kind: 'name' });
    for (var k = at; k < end; k++) taken[k] = true;
  }
  FIGURE.lastIndex = 0;
  while ((m = FIGURE.exec(text))) {
    var a = m.index, e = a + m[0].length, sign = m[0].charAt(0);
    if (taken[a] || taken[e - 1]) continue;
    if ((sign === '-' || sign === '\u2212' || sign === '+') && /[^\s(\[]/.test(text.charAt(a - 1) || ' ')) a++;
    if (!standsAlone(text, a, e, taken)) continue;
    units.push({ at: a, end: e, kind: 'figure' });
  }
  return units.sort(function (x, y) { return x.at - y.at; });
}
function figs(text) {
  text = str(text);
  var out = '', last = 0;
  bidiUnits(text).forEach(function (u) {
    var s = text.slice(u.at, u.end);
    out += esc(text.slice(last, u.at)) + (u.kind === 'name' ? nameOf(esc(s)) : fig(esc(s.replace(' ', NBSP))));
    last = u.end;
  });
  return out + esc(text.slice(last));
}
