'use strict';
// The report page's script as a Node module, for the tests and the lab's
// checks: the frame's first script element with its includes replaced by the
// files under js/, as the build joins them into the page, run once; exports
// what the page calls QV. The page itself never carries this file.
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const frameFile = path.join(__dirname, 'frame.html');
const frame = fs.readFileSync(frameFile, 'utf8');
const element = /<script>\n([\s\S]*?)<\/script>/.exec(frame);
if (!element) throw new Error(`${frameFile}: no script element`);
// The count the build fills in comes from the program's header, as there.
const kept = /^inline constexpr size_t kHistoryKept = ([0-9]+);$/m.exec(
  fs.readFileSync(path.join(__dirname, '../app/history.h'), 'utf8'));
if (!kept) throw new Error('app/history.h: no kHistoryKept');
const script = element[1].replace(/<!--@include ([A-Za-z0-9_./-]+)-->/g,
  (_, name) => fs.readFileSync(path.join(__dirname, name), 'utf8'))
  .replace(/\/\*kHistoryKept\*\/[0-9]+/g, kept[1]);

// Inside a function, so the page's one global stays out of Node's.
module.exports = vm.runInThisContext(`(function () {\n${script}return QV;\n})()`,
  { filename: `${frameFile} (script, joined)` });
