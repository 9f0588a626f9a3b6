// ---- Earlier tests on this computer -------------------------------------
// The program embeds, in a JSON script element of its own, the earlier runs
// of this computer (oldest first) as {"line": this run's line tag, "runs":
// [...]}: of each run only its version, start time, line tag and the
// figures the score reads. An older page has no such element, an older
// program wrote a bare array of records, and a page written without history
// holds [] or the bare placeholder: the last two mean no history, and the
// report is then exactly what it was without it.
// The build puts the program's own count here (kHistoryKept, app/history.h).
var HISTORY_MAX = /*kHistoryKept*/20;
var OTHER_LINE = 'קו אחר';
// The mark of this test's row. The table lists the newest first and the
// chart puts it at the right, and a phone shows only the table: the note
// names the row by its mark, not by where it stands.
var THIS_RUN = '(הבדיקה הזו)';

// Never throws: whatever the element holds, the report still renders.
function readHistory(el) {
  try {
    return historyData(el && typeof el.textContent === 'string' ? el.textContent : null);
  } catch (e) {
    return { line: '', runs: [] };
  }
}

// A start time that exists (no 30 February, no hour 25), as a Date.
function validStarted(v) {
  var d = startedDate(v);
  if (!d) return null;
  var m = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2}))?/.exec(v);
  var y = +m[1], mo = +m[2], day = +m[3], h = +m[4], mi = +m[5], sec = m[6] ? +m[6] : 0;
  var back = new Date(Date.UTC(y, mo - 1, day, h, mi, sec));
  return back.getUTCFullYear() === y && back.getUTCMonth() === mo - 1 && back.getUTCDate() === day &&
    back.getUTCHours() === h && back.getUTCMinutes() === mi && back.getUTCSeconds() === sec ? d : null;
}
// A run counts only with a version and a start time that exists: a bare
// {"started": ...} is no run scoring 0.
function validRun(e) {
  return typeof e.version === 'string' && e.version !== '' && validStarted(e.started) !== null;
}

// The runs and this run's line tag of the element's text (or of its
// value): anything else counts as no history. The newest 20 are kept.
function historyData(h) {
  var v = h;
  if (typeof h === 'string') {
    try { v = JSON.parse(h); } catch (e) { return { line: '', runs: [] }; }
  }
  var line = '', runs = v;
  if (v !== null && typeof v === 'object' && !Array.isArray(v) && Array.isArray(v.runs)) {
    line = typeof v.line === 'string' ? v.line : '';
    runs = v.runs;
  }
  if (!Array.isArray(runs)) return { line: '', runs: [] };
  return {
    line: line,
    runs: list(runs).filter(function (e) { return !Array.isArray(e) && validRun(e); }).slice(-HISTORY_MAX)
  };
}
function parseHistory(h) { return historyData(h).runs; }

// One point per run, each scored by compute() like the report itself;
// the current run comes last. Figures not measured are null. A run dated
// after this one (a clock once far ahead) has no honest place on the time
// line and is left out; a run on another line than this one is marked.
function historySeries(history, r) {
  var data = historyData(history === undefined ? null : history);
  function point(rec, current) {
    rec = obj(rec);
    var sc = compute(rec), bw = obj(rec.bandwidth), down = obj(bw.down), up = obj(bw.up), lat = obj(rec.latency);
    var line = typeof rec.line === 'string' ? rec.line : '';
    var pt = {
      when: current ? startedDate(rec.started) : validStarted(rec.started),
      score: sc.total,
      down: flag(down.ok) && isNum(down.mbps) ? down.mbps : null,
      up: flag(up.ok) && isNum(up.mbps) ? up.mbps : null,
      lat: flag(lat.ok) && isNum(lat.median_ms) ? lat.median_ms : null,
      loaded: hasLoaded(rec) ? worseLoaded(rec) : null,
      current: current,
      other: !current && data.line !== '' && line !== '' && line !== data.line
    };
    // A run whose line could not be used measured the fault, not the line.
    var verdict = reachVerdict(rec);
    if (verdict) pt.reach = verdict;
    // So did this run when its secure sites failed on a filter's missing
    // certificate; the history's copies of earlier runs do not tell it.
    else if (current && scoreWithheld(rec)) pt.reach = 'tls-untrusted';
    return pt;
  }
  var now = point(r, true);
  return data.runs.map(function (rec) { return point(rec, false); })
    .filter(function (p) { return !now.when || p.when.getTime() <= now.when.getTime(); })
    .concat([now]);
}

var HISTORY_LINES = [
  ['score', 'ציון', '', '#15396B'],
  ['down', 'הורדה גולמית', 'Mbps', '#2F7FE6'],
  ['up', 'העלאה', 'Mbps', '#12805c'],
  ['lat', 'זמן תגובה', 'ms', '#b5561c'],
  ['loaded', 'זמן תגובה בעומס', 'ms', '#8a3fa8']
];

// A figure no run measured has no panel (and no column); the score always has.
function historyLines(pts) {
  return HISTORY_LINES.filter(function (line) {
    return line[0] === 'score' || pts.some(function (p) { return p[line[0]] !== null && p[line[0]] !== undefined; });
  });
}
// The worse of the two ways, the one a call or a game would feel.
function worseLoaded(rec) {
  var f = loadedFigures(rec), v = [f.down, f.up].filter(function (x) { return x !== null; });
  return v.length ? Math.max.apply(null, v) : null;
}

// "14.12", with the year when it is not the year of this test ("20.12.2025"),
// so that a year-old date does not read as a newer one.
function dateLabel(d, year) {
  if (!d) return '';
  return d.getDate() + '.' + (d.getMonth() + 1) + (d.getFullYear() !== year ? '.' + d.getFullYear() : '');
}
function timeLabel(d) {
  function two(v) { return (v < 10 ? '0' : '') + v; }
  return two(d.getHours()) + ':' + two(d.getMinutes());
}
// A round top for a scale: 1, 2 or 5 times a power of ten.
function niceTop(v) {
  if (!(v > 0)) return 1;
  var p = Math.pow(10, Math.floor(Math.log(v) / Math.LN10));
  var steps = [1, 2, 5, 10];
  for (var i = 0; i < steps.length; i++) if (steps[i] * p >= v) return steps[i] * p;
  return 10 * p;
}
// The figure a panel's scale is made for. One outlier must not flatten every
// other point: when at least three runs measured the figure and the largest
// is more than twice the second largest, the scale is made for the second
// largest and the outlier is drawn clipped at the top (its value is in the
// table). Two outliers are a pattern, and set the scale as usual.
function scaleMax(vals) {
  var v = vals.filter(function (x) { return x !== null; }).sort(function (a, b) { return b - a; });
  if (!v.length) return 0;
  return v.length >= 3 && v[0] > 2 * v[1] ? v[1] : v[0];
}
function figure(key, v) {
  if (v === null) return DASH;
  return key === 'score' ? String(v) : key === 'lat' || key === 'loaded' ? String(Math.round(v)) : f1(v);
}

// The x of each point: by its time, oldest left, this test right. A run
// without a start time (only this one can lack it) stands at the right end.
function timeAxis(pts, L, Rx) {
  var times = pts.map(function (p) { return p.when ? p.when.getTime() : null; });
  var known = times.filter(function (t) { return t !== null; });
  var t0 = known.length ? Math.min.apply(null, known) : 0, t1 = known.length ? Math.max.apply(null, known) : 0;
  return {
    t0: t0, t1: t1,
    x: function (t) { return t1 > t0 ? L + (t - t0) * (Rx - L) / (t1 - t0) : (L + Rx) / 2; },
    of: function (i) { return times[i] === null ? (t1 > t0 ? Rx : (L + Rx) / 2) : this.x(times[i]); }
  };
}

// Up to five dates spread evenly over the time the runs span; within two
// days, times of day instead.
function timeTicks(axis, year) {
  var span = axis.t1 - axis.t0, n = span > 0 ? 5 : 1, out = [];
  for (var k = 0; k < n; k++) {
    var t = n === 1 ? axis.t0 : axis.t0 + span * k / (n - 1), d = new Date(t);
    out.push({ t: t, text: span > 0 && span < 2 * 86400000 ? dateLabel(d, year) + ' ' + timeLabel(d) : dateLabel(d, year) });
  }
  return out;
}

// One small panel per measured figure over one time line, each on its own
// scale from 0; a figure that was not measured leaves a gap. The trend line
// joins the runs of this test's line only: a run on another line is a
// hollow dot off the line.
function historyChart(pts) {
  var W = 640, L = 46, R = 18, TOP = 22, PH = 54, GAP = 30, n = pts.length, lines = historyLines(pts);
  var H = lines.length * (TOP + PH + GAP) + 6, axis = timeAxis(pts, L + 6, W - R - 6);
  var now = pts[n - 1].when, year = (now || new Date(axis.t1)).getFullYear();
  function t(px) { return px.toFixed(1); }
  var out = '';
  lines.forEach(function (line, k) {
    var key = line[0], y0 = k * (TOP + PH + GAP) + TOP, base = y0 + PH;
    var vals = pts.map(function (p) { return p[key]; });
    var top = key === 'score' ? 100 : niceTop(scaleMax(vals));
    function y(v) { return base - PH * Math.min(v, top) / top; }
    var last = pts[n - 1][key];
    out += '<text class="qv-hc-t" x="' + (W - R) + '" y="' + (y0 - 8) + '" direction="rtl" text-anchor="start">' + line[1] +
      (line[2] ? ' (' + line[2] + ')' : '') + ': ' + figure(key, last) + '</text>' +
      '<line class="qv-hc-grid" x1="' + L + '" x2="' + (W - R) + '" y1="' + y0 + '" y2="' + y0 + '"/>' +
      '<line class="qv-hc-base" x1="' + L + '" x2="' + (W - R) + '" y1="' + base + '" y2="' + base + '"/>' +
      '<text class="qv-hc-a" x="' + (L - 6) + '" y="' + (y0 + 4) + '" text-anchor="end">' + String(+top.toPrecision(2)) + '</text>' +
      '<text class="qv-hc-a" x="' + (L - 6) + '" y="' + (base + 4) + '" text-anchor="end">0</text>';
    var d = '', pen = false, dots = '';
    vals.forEach(function (v, i) {
      var p = pts[i];
      if (v === null) { if (!p.other) pen = false; return; }
      var px = t(axis.of(i)), py = t(y(v));
      if (!p.other) {
        d += (pen ? 'L' : 'M') + px + ' ' + py;
        pen = true;
      }
      var cls = [p.current ? 'qv-hc-now' : '', p.other ? 'qv-hc-other' : '', v > top ? 'qv-hc-clip' : '']
        .filter(Boolean).join(' ');
      dots += '<circle cx="' + px + '" cy="' + py + '" r="' + (p.current ? 5 : 3) + '"' +
        (cls ? ' class="' + cls + '"' : '') + '/>';
    });
    out += '<g class="qv-hc-line" stroke="' + line[3] + '" fill="' + line[3] + '">' +
      (d ? '<path d="' + d + '" fill="none" stroke-width="2"/>' : '') + dots + '</g>';
  });
  var ticks = timeTicks(axis, year), axisY = H - 8;
  ticks.forEach(function (tk, k) {
    var anchor = ticks.length === 1 ? 'middle' : k === 0 ? 'start' : k === ticks.length - 1 ? 'end' : 'middle';
    out += '<text class="qv-hc-a qv-hc-x" x="' + t(axis.x(tk.t)) + '" y="' + axisY + '" text-anchor="' + anchor + '">' +
      esc(tk.text) + '</text>';
  });
  return '<svg class="qv-hchart" viewBox="0 0 ' + W + ' ' + H + '" role="img" focusable="false" aria-label="' +
    'גרף ' + lines.map(function (l) { return l[1]; }).join(', ') + ' לאורך הזמן ב-' + n +
    ' הבדיקות האחרונות; הנתונים בטבלה שמתחת">' + out + '</svg>';
}

function historyTable(pts) {
  var lines = historyLines(pts.filter(function (p) { return !p.reach; })).slice(1);
  var year = (pts[pts.length - 1].when || new Date()).getFullYear();
  var rows = pts.slice().reverse().map(function (p) {
    var when = p.when ? esc(dateLabel(p.when, year) + ' ' + timeLabel(p.when)) : DASH;
    return [
      (p.current ? THIS_RUN : when) + (p.other ? ' <span class="qv-tag qv-hist-other">' + OTHER_LINE + '</span>' : ''),
      p.reach ? '<span class="qv-tag qv-hist-reach">' + esc(REACH[p.reach] ? REACH[p.reach].label : 'תעודת סינון חסרה') + '</span>'
        : painted(String(p.score), colorOf(p.score))
    ].concat(lines.map(function (l) { return p.reach ? DASH : figure(l[0], p[l[0]]); }));
  });
  return table('בדיקות קודמות', ['מועד', 'ציון'].concat(lines.map(function (l) {
    return (l[0] === 'down' ? 'הורדה' : l[1]) + ' (' + l[2] + ')';
  })), rows);
}

// The card, or nothing when there is no earlier test.
function historyCard(history, r) {
  var pts = historySeries(history, r);
  if (pts.length < 2) return '';
  var earlier = pts.length - 1, others = pts.filter(function (p) { return p.other; }).length;
  // Runs that never reached the internet are listed, but take no part in the trend.
  var measured = pts.filter(function (p) { return !p.reach; }), faults = pts.length - measured.length;
  return '<section class="qv-card qv-hist"><h2>בדיקות קודמות</h2>' +
    '<p class="qv-note" dir="rtl">' + figs((earlier === 1 ? 'בדיקה קודמת אחת' : earlier + ' בדיקות קודמות') +
    ' במחשב הזה; הבדיקה הזו מסומנת "' + THIS_RUN + '". כל ציון מחושב באותה דרך כמו הציון שלמעלה.' +
    (others ? ' בדיקות שנעשו בקו אחר (ספק, מדינה או סוג חיבור אחרים) מסומנות "' + OTHER_LINE +
      '" ובנקודה חלולה, ואינן בקו המגמה.' : '') +
    (faults ? ' בדיקות שבהן הקו לא היה זמין (אין חיבור, אין אינטרנט, דף התחברות) מופיעות בטבלה עם הסיבה, ' +
      'ואינן בגרף ובהשוואה.' : '')) + '</p>' +
    (measured.length >= 2 ? historyChart(measured) : '') + historyTable(pts) + '</section>';
}
