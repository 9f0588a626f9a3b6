'use strict';
// Joins the report frame the way the build does and fills a record into it
// the way the program does, for tests that need a page without the program.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');
const srcDir = path.join(root, 'src/report');
const PLACEHOLDER = '"__RESULT_JSON__"';

const fontsDir = path.join(root, 'node_modules/@fontsource');

// One @font-face rule per subset and weight with the woff2 file as a data:
// URL; family name and unicode range from the package's own rule.
function fontFaces(family, subsets, weights) {
  let css = '';
  for (const subset of subsets.split(',')) {
    for (const weight of weights.split(',')) {
      const name = `${family}-${subset}-${weight}-normal`;
      const sheet = fs.readFileSync(path.join(fontsDir, family, `${weight}.css`), 'utf8');
      const at = sheet.indexOf(`/* ${name} */`);
      if (at < 0) throw new Error(`no rule for ${name}`);
      const rule = sheet.slice(at, sheet.indexOf('}', at));
      const fam = /font-family: *'([^']+)'/.exec(rule)[1];
      const range = /unicode-range: *([^;]+);/.exec(rule)[1];
      const data = fs.readFileSync(path.join(fontsDir, family, 'files', `${name}.woff2`)).toString('base64');
      css += `@font-face{font-family:'${fam}';font-style:normal;font-weight:${weight};font-display:swap;` +
        `src:url(data:font/woff2;base64,${data}) format('woff2');unicode-range:${range}}\n`;
    }
  }
  return css;
}

// The count the build puts in the script (kHistoryKept in app/history.h); a
// checkout's page folder taken on its own keeps the figure after the mark.
function buildFigures(dir) {
  try {
    const m = /^inline constexpr size_t kHistoryKept = ([0-9]+);$/m.exec(
      fs.readFileSync(path.join(dir, '../app/history.h'), 'utf8'));
    return m ? (text) => text.replace(/\/\*kHistoryKept\*\/[0-9]+/g, m[1]) : (text) => text;
  } catch (e) {
    return (text) => text;
  }
}

// A script's lines that are only a comment stay out of the page, as the
// build leaves them out.
function included(dir, name) {
  const text = fs.readFileSync(path.join(dir, name), 'utf8');
  return name.endsWith('.js') ? ('\n' + text).replace(/\n[ \t]*\/\/[^\n]*/g, '').slice(1) : text;
}

// dir: the page's source folder, src/report unless another checkout's.
function joinTemplate(dir = srcDir) {
  const frame = fs.readFileSync(path.join(dir, 'frame.html'), 'utf8');
  return buildFigures(dir)(frame.replace(/<!--@include ([A-Za-z0-9_./-]+)-->/g,
    (_, name) => included(dir, name))
    .replace(/<!--@font ([a-z0-9-]+) ([a-z0-9,-]+) ([0-9,]+)-->\n/g, (_, f, s, w) => fontFaces(f, s, w)));
}

// The record's JSON text as the program writes it: nothing in it can close
// the script element or open a comment.
function recordJSON(record) {
  return JSON.stringify(record)
    .replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

const HISTORY_ELEMENT = '<script type="application/json" id="qv-history">__HISTORY_JSON__</script>';

// As the program fills it: the earlier runs go into the history element, an
// empty array when there are none.
function fillTemplate(template, record, history) {
  const json = typeof record === 'string' ? record : recordJSON(record);
  const hist = history === undefined ? '[]' : typeof history === 'string' ? history : recordJSON(history);
  return template.replace(PLACEHOLDER, () => json)
    .replace(HISTORY_ELEMENT, () => HISTORY_ELEMENT.replace('__HISTORY_JSON__', hist));
}

module.exports = { root, srcDir, fontsDir, PLACEHOLDER, joinTemplate, recordJSON, fillTemplate };
