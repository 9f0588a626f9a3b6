'use strict';
// The reason given for a use that is not good names the figure that set its
// rating: a use made poor by a later figure is explained by that figure, not
// by an earlier one that was only fair.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const QV = require('../../src/report/page.js');
const { example } = require('./helpers/records.js');

function lat(median, jitter) {
  return { ok: true, url: 'https://speed.example/ping', samples: [median], median_ms: median,
    jitter_ms: jitter, lost: 0 };
}

// A good line (100/20 Mbps, 20 ms idle, 40 ms under load with 2 ms of
// jitter) with some figures changed; the ratings by use id.
function ratings(over) {
  const v = Object.assign({ down: 100, up: 20, idle: 20, loaded: 40, jitter: 2 }, over);
  const r = example();
  r.bandwidth.down = { ok: true, mbps: v.down };
  r.bandwidth.up = { ok: true, mbps: v.up };
  r.latency = lat(v.idle, 2);
  r.loaded = { down: lat(v.loaded, v.jitter), up: lat(v.loaded, v.jitter) };
  const out = {};
  for (const u of QV.loaded.useRatings(r)) out[u.id] = [u.rating, u.reason];
  return out;
}

test('the reason names the figure that made the use poor, wherever it stands', () => {
  const rows = [
    // use, changed figures, rating and reason
    ['calls', 'a fair download, then a poor upload', { down: 2, up: 0.5 },
      ['poor', 'מהירות העלאה 0.5 Mbps, רצוי לפחות 3 Mbps']],
    ['calls', 'a fair upload, then a poor latency under load', { up: 2, loaded: 400 },
      ['poor', 'זמן תגובה כשהקו עמוס 400 ms, רצוי עד 150 ms']],
    ['games', 'a fair download and upload, then a poor latency under load', { down: 3, up: 0.7, idle: 90, loaded: 160 },
      ['poor', 'זמן תגובה כשהקו עמוס 160 ms, רצוי עד 80 ms']],
    ['games', 'a fair latency, then a poor jitter', { idle: 60, loaded: 100, jitter: 25 },
      ['poor', 'תנודות בזמן התגובה כשהקו עמוס 25 ms, רצוי עד 8 ms']],
    // A fair figure after the poor one does not take its place.
    ['calls', 'a poor download, then a fair upload', { down: 1, up: 2 },
      ['poor', 'מהירות הורדה 1 Mbps, רצוי לפחות 4 Mbps']],
    ['games', 'a poor latency, then a fair jitter', { idle: 100, loaded: 160, jitter: 10 },
      ['poor', 'זמן תגובה כשהקו עמוס 160 ms, רצוי עד 80 ms']]
  ];
  for (const [use, what, over, want] of rows) assert.deepEqual(ratings(over)[use], want, `${use}: ${what}`);
});
