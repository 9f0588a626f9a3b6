// ---- Latency under load and what the line is good for ------------------
// Read from the record's "loaded" key, an addition that older records lack:
// without it both cards are left out. They inform; the score never reads them.
//
// Every figure is rounded as it is shown before anything is decided from
// it (ms to whole ms, halves away from zero as the record rounds; Mbps as
// f1 shows them), so no rating or grade can contradict the figure beside it.

// Grade by the larger added latency (loaded median less idle median), in
// whole ms; the bands of a widely used public bufferbloat test.
var BLOAT_GRADES = [
  [5, 'A+', '#12805c'],
  [30, 'A', '#2f8f3a'],
  [60, 'B', '#7a9a1c'],
  [200, 'C', '#c98a0a'],
  [400, 'D', '#d2601a'],
  [Infinity, 'F', '#c0392b']
];
// From this much added latency on, the card says what it means and what helps.
var BLOAT_INSIGHT_MS = 100;
// The program's loss limit: a probe without an answer by then counts as
// this much, so a median this high says the line mostly stopped answering.
var LOST_MS = 2000;

// What each use needs: [figure, 'min' or 'max', good, fair], both bounds
// inclusive. A use is rated by its weakest figure; "good" needs every figure
// it names, so one that was not measured makes it "fair" at best. Calls and
// games read the line while it is busy (the worse way of the two), and
// their added latency is good only below the card's insight, so the page
// never shows the insight beside a good call or game. Sources:
// - calls: one-way delay up to 150 ms suits most uses (ITU-T G.114), so a
//   round trip up to 150 ms is good and up to 300 ms fair; jitter under
//   30 ms is the usual guidance for voice over IP (Cisco's VoIP QoS design
//   guides); the rates are those video-call services publish for group HD
//   video (about 3-4 Mbps down and up).
// - games: ISPs' gaming guides (e.g. Windstream's support page: good under
//   100 ms) and players' experience put noticeable lag from about 100 ms and
//   frustration toward 200 ms: good up to 80 ms, fair up to 150 ms.
// - 4K streaming: Netflix's help centre recommends 15 Mbps per stream for
//   Ultra HD today and recommended 25 Mbps before: good from 25, fair from 15.
// - added latency: below the insight good; below the D band (200 ms) fair.
var USES = [
  { id: 'calls', label: 'שיחות וידאו', needs: [
    ['down', 'min', 4, 1.5], ['up', 'min', 3, 1], ['loaded', 'max', 150, 300], ['loadedJitter', 'max', 15, 30],
    ['added', 'max', BLOAT_INSIGHT_MS - 1, 199]] },
  { id: 'games', label: 'משחקים ברשת', needs: [
    ['down', 'min', 5, 2], ['up', 'min', 1, 0.5], ['loaded', 'max', 80, 150], ['loadedJitter', 'max', 8, 20],
    ['added', 'max', BLOAT_INSIGHT_MS - 1, 199]] },
  { id: 'stream4k', label: 'צפייה בסרטים ב-4K', needs: [['down', 'min', 25, 15]] },
  { id: 'bigfiles', label: 'שליחת קבצים גדולים', needs: [['up', 'min', 20, 5]] }
];
var USE_FIGURES = {
  down: ['מהירות הורדה', 'Mbps'],
  up: ['מהירות העלאה', 'Mbps'],
  loaded: ['זמן תגובה כשהקו עמוס', 'ms'],
  loadedJitter: ['תנודות בזמן התגובה כשהקו עמוס', 'ms'],
  added: ['תוספת לזמן התגובה כשהקו עמוס', 'ms']
};
var RATINGS = { good: ['טוב', 'good'], fair: ['סביר', 'warn'], poor: ['חלש', 'bad'] };
var WAYS = [['down', 'בזמן הורדה', 'ההורדה'], ['up', 'בזמן העלאה', 'ההעלאה']];
// Why a busy way was not measured, by the record's "err".
var MISSING_WHY = {
  'no answer': CAUSE_WORDS['no answer'].words,
  'endpoint closes connections': CAUSE_WORDS['endpoint closes connections'].words,
  'no thread': CAUSE_WORDS['no thread'].words
};

function hasLoaded(r) {
  var l = obj(r).loaded;
  return l !== null && typeof l === 'object' && !Array.isArray(l);
}

// Whole ms, halves away from zero.
function whole(v) { return v < 0 ? -Math.round(-v) : Math.round(v); }
// A rate as f1 shows it.
function shownMbps(v) { return Number(f1(v)); }

// Idle, while downloading and while uploading: medians in whole ms (null
// when not measured), the added latency of each way against the idle one,
// and the state of each way: 'ok', 'noload' (its stage moved no data, so
// the probes saw an idle line: left out) or 'missing' (busy, not measured).
function loadedFigures(r) {
  r = obj(r);
  var lat = obj(r.latency), l = obj(r.loaded), bw = obj(r.bandwidth);
  function med(x) { return flag(obj(x).ok) && isNum(obj(x).median_ms) ? whole(obj(x).median_ms) : null; }
  var idle = med(lat), out = { idle: idle };
  var adds = [], jits = [], meds = [];
  WAYS.forEach(function (w) {
    var way = obj(l[w[0]]), v = med(way);
    // An older record has no "err": its stage's own failure says the same.
    var state = way.err === 'no load' || !flag(obj(bw[w[0]]).ok) ? 'noload' : v === null ? 'missing' : 'ok';
    if (state !== 'ok') v = null;
    var added = v !== null && idle !== null ? Math.max(0, v - idle) : null;
    out[w[0]] = v;
    out['added' + (w[0] === 'down' ? 'Down' : 'Up')] = added;
    out[w[0] + 'State'] = state;
    out[w[0] + 'Stopped'] = v !== null && v >= LOST_MS;
    if (added !== null) adds.push(added);
    if (v !== null) meds.push(v);
    if (v !== null && isNum(way.jitter_ms)) jits.push(whole(way.jitter_ms));
  });
  out.worst = adds.length ? Math.max.apply(null, adds) : null;
  out.worstLoaded = meds.length ? Math.max.apply(null, meds) : null;
  out.worstJitter = jits.length ? Math.max.apply(null, jits) : null;
  out.stopped = out.downStopped || out.upStopped;
  // A busy way that was not measured could be the worse one.
  out.partial = out.downState === 'missing' || out.upState === 'missing';
  return out;
}

function bloatGrade(addedMs) {
  if (!isNum(addedMs)) return null;
  addedMs = whole(addedMs);
  for (var i = 0; i < BLOAT_GRADES.length; i++) {
    if (addedMs < BLOAT_GRADES[i][0]) return { text: BLOAT_GRADES[i][1], color: BLOAT_GRADES[i][2] };
  }
  return null;
}
var GRADE_F = { text: 'F', color: BLOAT_GRADES[BLOAT_GRADES.length - 1][2] };

function bloatInsight(addedMs, stopped) {
  if (stopped) {
    return 'כשמישהו בבית מוריד או מעלה קבצים, הקו הפסיק לענות: רוב הבדיקות לא קיבלו תשובה תוך 2 שניות. ' +
      'בזמן כזה שיחות וידאו ומשחקים ברשת נתקעים ומתנתקים. ' +
      'מה עוזר: נתב עם ניהול תורים חכם (SQM), או הגבלת המהירות של המכשיר שמוריד או מעלה.';
  }
  if (!isNum(addedMs) || whole(addedMs) < BLOAT_INSIGHT_MS) return '';
  return 'כשמישהו בבית מוריד או מעלה קבצים, נוספים לזמן התגובה של הקו ' + whole(addedMs) + ' ms. ' +
    'בזמן כזה שיחות וידאו ומשחקים ברשת נתקעים ומקרטעים. ' +
    'מה עוזר: נתב עם ניהול תורים חכם (SQM), או הגבלת המהירות של המכשיר שמוריד או מעלה.';
}

// The card's verdict: the grade (null when there is none), the insight,
// and notes on ways left out or not measured. A way that stopped answering
// is F whatever else; otherwise a grade needs every busy way measured and
// an idle figure, since a way not measured could be the worse one.
function loadedVerdict(r) {
  var f = loadedFigures(r), notes = [], g = null;
  WAYS.forEach(function (w) {
    if (f[w[0] + 'State'] === 'noload') notes.push(w[1] + ' לא נמדד: ' + w[2] + ' לא הצליחה, ולכן הקו לא היה עמוס.');
  });
  var worst = bloatGrade(f.worst);
  if (f.stopped || (worst && worst.text === GRADE_F.text)) g = GRADE_F;
  else if (f.downState === 'noload' && f.upState === 'noload') notes.push('אין דירוג: הקו לא היה עמוס באף כיוון.');
  else if (!f.partial && worst === null) notes.push('אין דירוג: זמן התגובה במנוחה לא נמדד.');
  else if (!f.partial) g = worst;
  if (f.partial) {
    WAYS.forEach(function (w) {
      if (f[w[0] + 'State'] !== 'missing') return;
      var why = MISSING_WHY[obj(obj(obj(r).loaded)[w[0]]).err] || '';
      notes.push((g ? '' : 'אין דירוג: ') + 'זמן התגובה ' + w[1] + ' לא נמדד' + (why ? ': ' + why : '') + '.');
    });
  }
  return { figures: f, grade: g, insight: bloatInsight(f.worst, f.stopped), notes: notes };
}

// The figures a use is rated on, as shown, with those only partly measured
// (one busy way missing) marked.
function useInputs(r) {
  r = obj(r);
  var bw = obj(r.bandwidth), down = obj(bw.down), up = obj(bw.up), f = loadedFigures(r);
  var partial = f.partial;
  return {
    down: flag(down.ok) && isNum(down.mbps) ? shownMbps(down.mbps) : null,
    up: flag(up.ok) && isNum(up.mbps) ? shownMbps(up.mbps) : null,
    loaded: f.worstLoaded,
    loadedJitter: f.worstJitter,
    added: f.worst,
    partial: { loaded: partial, loadedJitter: partial, added: partial }
  };
}

// Each use: 'good', 'fair', 'poor' or null (nothing to rate it by), with a
// one-line reason from the weakest figure when below good.
function useRatings(r) {
  var v = useInputs(r), rank = { good: 0, fair: 1, poor: 2 };
  return USES.map(function (u) {
    var rating = null, reason = '', measured = false;
    u.needs.forEach(function (nd) {
      var x = v[nd[0]], fig = USE_FIGURES[nd[0]], got, why = '';
      if (x === null) {
        got = 'fair';
        why = fig[0] + ' לא נמדד';
      } else {
        measured = true;
        var isMin = nd[1] === 'min';
        var passes = function (t) { return isMin ? x >= t : x <= t; };
        got = passes(nd[2]) ? 'good' : passes(nd[3]) ? 'fair' : 'poor';
        var shown = fig[1] === 'ms' ? String(x) : f1(x);
        why = fig[0] + ' ' + shown + ' ' + fig[1] + ', ' + (isMin ? 'רצוי לפחות ' : 'רצוי עד ') + nd[2] + ' ' + fig[1];
        if (got === 'good' && v.partial[nd[0]]) {
          got = 'fair';
          why = fig[0] + ' נמדד רק בכיוון אחד';
        }
      }
      if (rating === null || rank[got] > rank[rating]) {
        rating = got;
        reason = got === 'good' ? '' : why;
      }
    });
    if (!measured) return { id: u.id, label: u.label, rating: null, reason: '' };
    return { id: u.id, label: u.label, rating: rating, reason: rating === 'good' ? '' : reason };
  });
}

// idleNote: what the score's own responsiveness measured, beside this card's.
function responsivenessCard(r, idleNote) {
  var vd = loadedVerdict(r), f = vd.figures, g = vd.grade;
  var tone = !g ? '' : ['C', 'D', 'F'].indexOf(g.text) >= 0 ? 'bad' : 'good';
  var top = Math.max(f.idle || 0, f.down || 0, f.up || 0, 1);
  function col(label, v, added, state, stopped) {
    var width = v === null ? 0 : Math.max(2, Math.round(100 * v / top));
    var color = v === null ? DIM : stopped ? GRADE_F.color : added === null ? '#8aa0c2' : (bloatGrade(added) || {}).color;
    var sub = state === 'noload' ? 'לא היה עומס' : stopped ? 'הקו הפסיק לענות' :
      added === null ? (v === null ? 'לא נמדד' : '&nbsp;') : 'תוספת ' + ltr('+' + added + ' ms');
    return '<div class="qv-rsp-col"><div class="qv-small">' + label + '</div>' +
      '<div class="qv-rsp-v">' + (v === null ? DASH : ltr(String(v)) + ' <span class="kpi-u">ms</span>') +
      '</div><div class="qv-bar"><i style="width:' + width + '%;background:' + color + '"></i></div>' +
      '<div class="qv-sub">' + sub + '</div></div>';
  }
  var lines = (vd.insight ? ['<li class="qv-bad">' + figs(esc(vd.insight)) + '</li>'] : [])
    .concat(vd.notes.map(function (t) { return '<li class="qv-info">' + figs(esc(t)) + '</li>'; }));
  return '<section class="qv-card qv-rsp"><h2>תגובתיות כשהקו עמוס</h2>' +
    '<div class="qv-rsp-row"><div class="qv-rsp-grade"' + (g ? ' style="color:' + g.color + '"' : '') +
    (tone ? ' data-about="responsiveness" data-says="' + tone + '"' : '') + '>' +
    ltr(g ? g.text : DASH) + '</div><div class="qv-rsp-cols">' +
    col('במנוחה', f.idle, null, 'ok', false) +
    col('בזמן הורדה', f.down, f.addedDown, f.downState, f.downStopped) +
    col('בזמן העלאה', f.up, f.addedUp, f.upState, f.upStopped) +
    '</div></div>' +
    (lines.length ? '<ul class="qv-rsp-ins">' + lines.join('') + '</ul>' : '') +
    '<p class="qv-note">הדירוג נקבע לפי התוספת הגדולה לזמן התגובה בזמן הורדה או העלאה, לעומת הקו במנוחה (' +
    ltr('A+') + ' הטוב ביותר, ' + ltr('F') + ' החלש ביותר). הוא לא נכלל בציון.' +
    (idleNote ? ' <span class="qv-rec" data-reconciles="responsiveness">' + figs(idleNote) + '</span>' : '') +
    '</p></section>';
}

function usesCard(r) {
  var rows = useRatings(r).map(function (u) {
    var rt = u.rating ? RATINGS[u.rating] : null;
    return '<li class="qv-use"><span class="qv-use-l">' + u.label + '</span>' +
      (rt ? tag(rt[1], rt[0]) : tag('info', 'לא נמדד')) +
      (u.reason ? '<div class="qv-sub">' + figs(esc(u.reason)) + '</div>' : '') + '</li>';
  });
  return '<section class="qv-card qv-uses"><h2>למה הקו מתאים</h2><ul>' + rows.join('') + '</ul></section>';
}

var LOADED = {
  BLOAT_GRADES: BLOAT_GRADES, BLOAT_INSIGHT_MS: BLOAT_INSIGHT_MS, LOST_MS: LOST_MS, USES: USES,
  hasLoaded: hasLoaded, whole: whole, loadedFigures: loadedFigures, bloatGrade: bloatGrade, bloatInsight: bloatInsight,
  loadedVerdict: loadedVerdict, useInputs: useInputs, useRatings: useRatings, responsivenessCard: responsivenessCard,
  usesCard: usesCard
};
