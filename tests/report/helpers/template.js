'use strict';
// Joins the report frame the way the build does and fills a record into it
// the way the program does, for tests that need a page without the program.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');
const srcDir = path.join(root, 'src/report');
const PLACEHOLDER = '"__RESULT_JSON__"';

function joinTemplate() {
  const frame = fs.readFileSync(path.join(srcDir, 'frame.html'), 'utf8');
  return frame.replace(/<!--@include ([A-Za-z0-9_.-]+)-->/g,
    (_, name) => fs.readFileSync(path.join(srcDir, name), 'utf8'));
}

// The record's JSON text as the program writes it: nothing in it can close
// the script element or open a comment.
function recordJSON(record) {
  return JSON.stringify(record)
    .replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

function fillTemplate(template, record) {
  const json = typeof record === 'string' ? record : recordJSON(record);
  return template.replace(PLACEHOLDER, () => json);
}

module.exports = { root, srcDir, PLACEHOLDER, joinTemplate, recordJSON, fillTemplate };
