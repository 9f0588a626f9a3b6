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
// A figure with its Latin unit inside Hebrew text would otherwise be shown
// unit first, so a figure that follows Hebrew is set left to right. The
// punctuation after it stays outside ("1.50," keeps its comma where it was
// written), and digits that belong to a word or follow Latin text ("יד2",
// "Office365", "Windows 11") are left to the browser, which already keeps
// them in order. Takes plain text, returns HTML.
// A signal's minus sign (U+2212) and its unit belong to the figure too.
var FIGURE = /\u2212?\d+(?:[.,]\d+)*(?: (?:Mbps|MB|ms|dBm)\b)?/g;
var LETTER = /[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF\u0590-\u05FF\u0600-\u06FF]/;
var LATIN = /[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF]/;
function figs(text) {
  text = str(text);
  var out = '', last = 0, m;
  FIGURE.lastIndex = 0;
  while ((m = FIGURE.exec(text))) {
    var at = m.index, end = at + m[0].length;
    var glued = LETTER.test(text.charAt(at - 1)) || LETTER.test(text.charAt(end));
    var strong = '';
    for (var i = at - 1; i >= 0 && !strong; i--) if (LETTER.test(text.charAt(i))) strong = text.charAt(i);
    if (glued || LATIN.test(strong)) continue;
    out += esc(text.slice(last, at)) + ltr(esc(m[0]));
    last = end;
  }
  return out + esc(text.slice(last));
}
