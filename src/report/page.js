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
const script = element[1].replace(/<!--@include ([A-Za-z0-9_./-]+)-->/g,
  (_, name) => fs.readFileSync(path.join(__dirname, name), 'utf8'));

// Inside a function, so the page's one global stays out of Node's.
module.exports = vm.runInThisContext(`(function () {\n${script}return QV;\n})()`,
  { filename: `${frameFile} (script, joined)` });
