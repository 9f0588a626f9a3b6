// ---- Findings: what the run found, ranked, and the page's verdict -------
// Each rule reads the record (through the page's other pure functions) and
// yields zero or more findings:
//   kind     'problem', 'warning', 'fine' or 'info';
//   cost     what the user loses, a key of COSTS;
//   headline one plain Hebrew sentence;
//   step     the one thing to do ('' for fine and info);
//   about    what it speaks of, so that two findings on one thing meet;
//   rule     the rule's name.
// A new rule is one more function in RULES. The insights of the score stay
// as they are; this is the order in which the page answers first.

var KINDS = ['problem', 'warning', 'fine', 'info'];
// What a finding costs the user, the worst first.
var COSTS = {
  nothing: 'שום דבר לא נפתח',
  secure: 'אתרים מאובטחים לא נפתחים',
  sites: 'אתרים לא נפתחים',
  realtime: 'שיחות וידאו ומשחקים נתקעים',
  slow: 'הורדות וגלישה איטיות',
  browsing: 'כל כניסה לאתר מתעכבת',
  service: 'שירות אחד איטי או לא זמין',
  none: ''
};
var COST_ORDER = Object.keys(COSTS);

// Downloads this slow are slow for a user: HD video needs 5 Mbps and 4K 15
// to 25 (Netflix's help centre); below 3 Mbps a page of today's size (about
// 2.5 MB, HTTP Archive's median) takes seconds to arrive.
var SPEED = { slowMbps: 10, crawlMbps: 3 };
// Failed sites: one or two are usually the sites themselves; a quarter of
// them not opening is the line or something on it.
var FAILED_SHARE = 0.25;

function finding(kind, cost, about, headline, step, rule) {
  return { kind: kind, cost: cost, about: about, headline: headline, step: step || '', rule: rule };
}

// An insight of the score's own rules split into what it found and what to
// do, at its advice ("כדאי ...", "מה עוזר: ..."); the advice loses its
// opening words, since the page puts its own before it.
function splitAdvice(text) {
  var marks = [' מה עוזר: ', ' כדאי ', ' הפתרון: '];
  for (var i = 0; i < marks.length; i++) {
    var at = text.lastIndexOf(marks[i]);
    if (at > 0) return { headline: text.slice(0, at), step: text.slice(at + marks[i].length) };
  }
  return { headline: text, step: '' };
}

// What every rule reads, worked out once.
function findingContext(r, sc) {
  r = obj(r);
  sc = sc || compute(r);
  var web = r.mode === 'web';
  return {
    r: r, sc: sc, info: obj(sc.info), web: web,
    reach: reachVerdict(r), untrusted: web ? null : untrustedFilter(r),
    loaded: hasLoaded(r) ? loadedVerdict(r) : null,
    uses: hasLoaded(r) ? useRatings(r) : [],
    measured: sc.comps.some(function (c) { return c.score !== null; })
  };
}

function ruleReach(x) {
  if (!x.reach) return [];
  var t = REACH[x.reach];
  return [finding('problem', 'nothing', 'reach', t.title + '. ' + reachWhat(x.r), reachAdvice(x.r, true), 'reach')];
}

function ruleUntrusted(x) {
  if (!x.untrusted) return [];
  return [finding('problem', 'secure', 'filter-cert', UNTRUSTED_TITLE + ': ' + untrustedWhat(x.untrusted),
    untrustedStep(x.untrusted), 'untrusted')];
}

function ruleNothing(x) {
  if (x.reach || x.measured) return [];
  return [finding('problem', 'nothing', 'run', 'הבדיקה לא הצליחה למדוד את הקו: אף אתר, הורדה או בדיקת מהירות לא הצליחו.',
    'להריץ את הבדיקה שוב; אם זה חוזר, להפעיל מחדש את הנתב.', 'nothing')];
}

function ruleSites(x) {
  if (x.reach) return [];
  var sites = list(x.r.sites).filter(function (s) { return !flag(s.blocked) && !flag(s.skipped); });
  var failed = sites.filter(function (s) { return !okOf(s); });
  // The missing certificate already says why those failed.
  if (x.untrusted) failed = failed.filter(function (s) { return s.err !== 'tls-cert'; });
  var out = [];
  if (failed.length && failed.length >= FAILED_SHARE * sites.length) {
    var byCause = failedByCause(failed).sort(function (a, b) { return b.sites.length - a.sites.length; });
    var top = byCause[0].cause;
    var step = top === 'dns'
      ? 'להפעיל מחדש את הנתב; אם זה לא עוזר, להגדיר במחשב או בנתב שרת DNS אחר, למשל 1.1.1.1.'
      : top === 'tls-cert'
        ? 'לבדוק שהתאריך והשעה במחשב נכונים; אם הם נכונים, ייתכן שסינון או תוכנת אבטחה מחליפים את תעודות האתרים.'
        : 'להפעיל מחדש את הנתב ולהריץ את הבדיקה שוב; אם זה חוזר, לפנות לספק האינטרנט עם הדוח הזה.';
    out.push(finding('problem', 'sites', 'sites', failed.length + ' מתוך ' + sites.length + ' האתרים לא נפתחו (' +
      byCause[0].label + ' ברובם): ' + nameText(failed) + '.', step, 'sites'));
  } else if (failed.length > 1) {
    out.push(finding('warning', 'service', 'sites', failed.length + ' אתרים לא נפתחו: ' + nameText(failed) + '.',
      'אם אתם צריכים אותם, לנסות אותם שוב בדפדפן: אתר בודד שלא נפתח הוא לרוב תקלה של האתר עצמו.', 'sites'));
  } else if (failed.length === 1) {
    out.push(finding('info', 'none', 'sites', 'אתר אחד לא נפתח: ' + names(failed) + '.', '', 'sites'));
  }
  // Pages over 3 s, as the insight lists them: one is the site's own server.
  var slow = (nameLists(x.r).filter(function (l) { return l.key === 'slow'; })[0] || { items: [] }).items;
  if (slow.length > 1) {
    out.push(finding('warning', 'service', 'sites-slow', slow.length + ' אתרים נפתחו לאט במיוחד, ביותר מ-3 שניות: ' +
      nameText(slow) + '.', 'לנסות אותם שוב בדפדפן; אם הם איטיים רק כאן, לפנות לספק עם הדוח הזה.', 'sites'));
  }
  var il = x.info.il, world = x.info.world;
  function group(g, s, where) {
    if (!s || !s.median_ms) return;
    if (s.median_ms > SITE_SLOW_MS) {
      out.push(finding('warning', 'browsing', 'sites-' + g, 'אתרים ' + where + ' נפתחים לאט: בדרך כלל ' + secs(s.median_ms) +
        ' שניות, כשאתר מהיר מגיע בפחות משנייה.',
        'להריץ את הבדיקה שוב בשעה אחרת; אם זה חוזר, לפנות לספק' + (lineInfo(x.r).filtered ? ' או לשירות הסינון' : '') +
        ' עם הדוח הזה.', 'sites'));
    } else if (!failed.length || failed.length < FAILED_SHARE * sites.length) {
      out.push(finding('fine', 'none', 'sites-' + g, 'אתרים ' + where + ' נפתחים תוך ' + secs(s.median_ms) + ' שניות', '',
        'sites'));
    }
  }
  group('il', il, 'בארץ');
  group('world', world, 'בחו"ל');
  return out;
}

function ruleServerWait(x) {
  var text = (x.sc.insights.filter(function (i) { return i.s.indexOf('זמן ההמתנה לתשובה מהשרת') === 0; })[0] || {}).s;
  if (!text) return [];
  return [finding('warning', 'browsing', 'server-wait', text,
    lineInfo(x.r).filtered ? 'לפנות לשירות הסינון: ההמתנה היא בשרתים שלו, לא בקו.'
      : 'להריץ את הבדיקה שוב בשעה אחרת; אם זה חוזר, לפנות לספק האינטרנט.', 'server-wait')];
}

function ruleDownloads(x) {
  if (x.reach) return [];
  var dls = list(x.r.downloads).filter(function (d) { return !flag(d.blocked); });
  if (!dls.length) return [];
  var failed = dls.filter(function (d) { return !okOf(d); }), out = [];
  var down = obj(obj(x.r.bandwidth).down), real = x.info.realMedian;
  if (failed.length === dls.length) {
    if (!x.untrusted) {
      out.push(finding('problem', 'slow', 'downloads', 'אף הורדה של קובץ אמיתי לא הצליחה: ' + nameText(failed) + '.',
        'להריץ את הבדיקה שוב; אם זה חוזר, לבדוק אם סינון או תוכנת אבטחה במחשב חוסמים הורדות.', 'downloads'));
    }
    return out;
  }
  if (failed.length) {
    out.push(finding('warning', 'service', 'downloads-failed', (failed.length === 1 ? 'הורדה אחת של קובץ אמיתי נכשלה: '
      : failed.length + ' הורדות של קבצים אמיתיים נכשלו: ') + nameText(failed) + '.',
      'לנסות את ההורדות האלה שוב בדפדפן: הורדה אחת שנכשלת היא לרוב עומס אצל האתר שמוריד.', 'downloads'));
  }
  if (real < SPEED.crawlMbps) {
    out.push(finding('problem', 'slow', 'downloads', 'הקו איטי מאוד: הורדות של קבצים אמיתיים מגיעות רק ל-' + f1(real) +
      ' Mbps.', 'לבדוק מה כוללת החבילה שלכם; אם שילמתם על יותר, לפנות לספק עם הדוח הזה.', 'downloads'));
  } else if (real < SPEED.slowMbps) {
    out.push(finding('warning', 'slow', 'downloads', 'הורדות איטיות: קבצים אמיתיים יורדים ב-' + f1(real) + ' Mbps.',
      'לבדוק מה כוללת החבילה שלכם; אם שילמתם על יותר, לפנות לספק עם הדוח הזה.', 'downloads'));
  } else if ('ratio' in x.info && x.info.ratio < 0.5) {
    out.push(finding('warning', 'slow', 'downloads', 'בדיקת המהירות מראה ' + f1(down.mbps) +
      ' Mbps, אבל הורדות של קבצים אמיתיים מגיעות רק ל-' + f1(real) + ' Mbps.',
      'להריץ את הבדיקה שוב בשעה אחרת; אם הפער חוזר, הוא כנראה עומס אצל הספק' +
      (lineInfo(x.r).filtered ? ' או בשירות הסינון' : '') + ', ושם כדאי לשאול עליו.', 'downloads'));
  } else {
    out.push(finding('fine', 'none', 'downloads', 'הורדות מגיעות ל-' + f1(real) + ' Mbps', '', 'downloads'));
  }
  return out;
}

function ruleLatency(x) {
  var lat = obj(x.r.latency);
  if (!flag(lat.ok)) return [];
  var out = [];
  if (n(lat.median_ms) > 150) {
    out.push(finding('warning', 'realtime', 'latency', 'זמן התגובה של הקו גבוה: ' + Math.round(n(lat.median_ms)) +
      ' ms, ולכן הגלישה מרגישה כבדה ושיחות מתעכבות.',
      x.r.net && lineInfo(x.r).kind === 'cell' ? 'בקו סלולרי זה נפוץ: לבדוק שוב במקום עם קליטה טובה יותר.'
        : 'להפעיל מחדש את הנתב; אם זה חוזר, לפנות לספק האינטרנט.', 'latency'));
  }
  if (n(lat.jitter_ms) > 40) {
    out.push(finding('warning', 'realtime', 'latency-jitter', 'זמן התגובה לא יציב (תנודות של ' +
      Math.round(n(lat.jitter_ms)) + ' ms), וזה מפריע בשיחות וידאו ובשליטה מרחוק.',
      'לבדוק שוב בכבל רשת; אם התנודות נשארות, הן בקו, ואז לפנות לספק.', 'latency'));
  }
  return out;
}

// Latency under load and what the line is good for: one finding on the busy
// line's responsiveness, and one for the uses it leaves short on speed.
function ruleLoaded(x) {
  var vd = x.loaded;
  if (!vd || x.reach) return [];
  var out = [], g = vd.grade, f = vd.figures;
  var step = 'נתב עם ניהול תורים חכם (SQM), או הגבלת המהירות של המכשיר שמוריד או מעלה.';
  if (vd.insight) {
    var bad = f.stopped || (g && (g.text === 'D' || g.text === 'F'));
    out.push(finding(bad ? 'problem' : 'warning', 'realtime', 'responsiveness', f.stopped
      ? 'כשמישהו בבית מוריד או מעלה קבצים, הקו מפסיק לענות, ושיחות וידאו ומשחקים נתקעים ומתנתקים.'
      : 'כשמישהו בבית מוריד או מעלה קבצים, נוספים לזמן התגובה ' + whole(f.worst) +
        ' ms, ושיחות וידאו ומשחקים נתקעים.', step, 'loaded'));
  } else if (g && (g.text === 'A+' || g.text === 'A' || g.text === 'B')) {
    out.push(finding('fine', 'none', 'responsiveness', 'זמן התגובה נשאר טוב גם כשהקו עמוס (' + g.text + ')', '', 'loaded'));
  }
  var speedUses = x.uses.filter(function (u) {
    return (u.id === 'stream4k' || u.id === 'bigfiles') && u.rating === 'poor';
  });
  var realtimeUses = x.uses.filter(function (u) {
    return (u.id === 'calls' || u.id === 'games') && u.rating === 'poor';
  });
  if (realtimeUses.length && !out.some(function (o) { return o.kind !== 'fine'; })) {
    out.push(finding('warning', 'realtime', 'uses-realtime', realtimeUses.map(function (u) { return u.label; }).join(' ו') +
      ' לא יעבדו טוב בקו הזה: ' + realtimeUses[0].reason + '.',
      'לבדוק שוב בכבל רשת, ואם זה חוזר – לשאול את הספק על חבילה מהירה יותר.', 'uses'));
  }
  speedUses.forEach(function (u) {
    out.push(finding('info', 'none', 'use-' + u.id, u.label + ': הקו איטי לזה (' + u.reason + ')', '', 'uses'));
  });
  return out;
}

function ruleLink(x) {
  var text = linkInsight(x.r);
  if (!text) return [];
  var s = splitAdvice(text);
  return [finding('warning', 'slow', 'link', s.headline, s.step, 'link')];
}

function ruleLoss(x) {
  var text = lossInsight(x.r);
  if (!text) return [];
  var s = splitAdvice(text);
  // The headline is the loss and what it does; the cause's own sentence,
  // when it gives no advice, is the step's reason.
  return [finding('warning', 'slow', 'loss', s.headline.split(' הורדה אחת')[0],
    s.step || 'לבדוק שוב בכבל רשת אחר; אם זה חוזר, לפנות לספק האינטרנט.', 'loss')];
}

function ruleDns(x) {
  var f = dnsFigures(x.r);
  var filtered = lineInfo(x.r).filtered || !!x.untrusted;
  var text = dnsInsight(x.r, filtered);
  if (!text) return [];
  var head = text.split(/ (?:כדאי לפנות|החלפת שרת)/)[0];
  return [finding('warning', 'browsing', 'dns', head, filtered ? 'לפנות לשירות הסינון ולספר שהשרת שלו איטי.'
    : 'להחליף את שרת ה-DNS בהגדרות הנתב או המחשב, למשל ל-' + str(f.bestNew.addr) + '.', 'dns')];
}

function ruleIpv6(x) {
  var v6 = ipv6Info(x.r);
  if (!v6 || !v6.broken) return [];
  return [finding('problem', 'browsing', 'ipv6', 'IPv6 בקו תקול: כל חיבור חדש לאתר מנסה אותו קודם ומחכה ' +
    HAPPY_EYEBALLS_MS + ' ms (בתוכנות מסוימות עד כ-20 שניות) לפני שהוא עובר ל-IPv4.',
    'להפעיל מחדש את הנתב או לעדכן את התוכנה שלו; אם זה לא עוזר, לבקש מהספק לבדוק את ה-IPv6 בקו.', 'ipv6')];
}

function ruleFilter(x) {
  var out = [], filter = obj(obj(x.r.env).filter);
  var blocked = list(x.r.sites).filter(function (s) { return flag(s.blocked); })
    .concat(list(x.r.downloads).filter(function (d) { return flag(d.blocked); }));
  var li = x.r.net ? lineInfo(x.r) : null;
  if (flag(filter.detected) || (li && li.filtered && !x.untrusted)) {
    out.push(finding('info', 'none', 'filter', 'הקו עובר דרך סינון' + (li && li.filtered ? ': ' + li.filter : ''), '',
      'filter'));
  }
  if (blocked.length) {
    out.push(finding('info', 'none', 'filter', blocked.length === 1 ? 'אחד האתרים נחסם על ידי הסינון ולא נכלל בציון'
      : blocked.length + ' אתרים והורדות נחסמו על ידי הסינון ולא נכללו בציון', '', 'blocked'));
  }
  return out;
}

function ruleBandwidth(x) {
  if (x.reach || flag(obj(obj(x.r.bandwidth).down).ok)) return [];
  return [finding('info', 'none', 'bw', x.untrusted
    ? 'בדיקת המהירות הגולמית נכשלה, כנראה מאותה סיבה: תעודת הסינון לא מותקנת'
    : 'בדיקת המהירות הגולמית נכשלה, והציון חושב בלעדיה', '', 'bandwidth')];
}

// A run whose grade is low and that no rule explained still gets a
// finding: the weakest component, so the verdict never calls it fine.
function ruleWeakest(x, found) {
  if (x.reach || x.untrusted || !x.measured || x.sc.total >= 65) return [];
  var serious = x.sc.total < 45 ? ['problem'] : ['problem', 'warning'];
  // A VPN, or the computer itself, that the low score sends the user to
  // first explains it already.
  var explains = ['vpn', 'computer', 'traffic'];
  if (found.some(function (f) {
    return serious.indexOf(f.kind) >= 0 || (f.kind === 'warning' && explains.indexOf(f.rule) >= 0);
  })) {
    return [];
  }
  var weakest = x.sc.comps.filter(function (c) { return c.score !== null; })
    .sort(function (a, b) { return a.score - b.score; })[0];
  return [finding(x.sc.total < 45 ? 'problem' : 'warning', 'slow', 'comp-' + weakest.key,
    'הקו חלש, ובעיקר ב' + weakest.label + ' (' + weakest.score + ' מתוך 100).',
    'להריץ את הבדיקה שוב בשעה אחרת ובכבל רשת; אם התוצאה חוזרת, לפנות לספק עם הדוח הזה.', 'weakest')];
}

// Every figure of a run through a VPN is the VPN's path. On a line that
// scores well that is worth knowing only; on one that scores low, turning
// the VPN off is the first thing to try, before anything about the line.
function ruleVpn(x) {
  var text = vpnInsight(x.r);
  if (!text) return [];
  // Its first sentence is what was found, the rest what to try.
  var cut = text.indexOf('. '), low = x.measured && !x.reach && !x.untrusted && x.sc.total < 65;
  return [finding(low ? 'warning' : 'info', low ? 'slow' : 'none', 'vpn', text.slice(0, cut + 1),
    low ? text.slice(cut + 2) : '', 'vpn')];
}

// The computer itself set the figures (its processor, or other programs on
// the line): they come before the line's own faults, which they may explain.
function ruleComputer(x) {
  var text = computerInsight(x.r);
  if (!text) return [];
  var s = splitAdvice(text);
  return [finding('warning', 'slow', 'computer', s.headline, s.step, 'computer')];
}

function ruleOtherTraffic(x) {
  var text = otherTrafficInsight(x.r);
  if (!text) return [];
  // The verdict stands above every figure, so it says "measured", not "above".
  return [finding('warning', 'slow', 'traffic', text.slice(0, text.indexOf('. ') + 1).replace('שלמעלה', 'שנמדדו'),
    'לעצור את מה שמשתמש בקו (עדכון שמוריד, סנכרון של תיקיית ענן, וידאו שמתנגן) ולהריץ את הבדיקה שוב.', 'traffic')];
}

var RULES = [ruleReach, ruleUntrusted, ruleNothing, ruleVpn, ruleComputer, ruleOtherTraffic, ruleSites, ruleDownloads, ruleIpv6, ruleLink, ruleLoss,
  ruleLoaded, ruleLatency, ruleDns, ruleServerWait, ruleFilter, ruleBandwidth, ruleWeakest];

// Every finding of the record, ranked: by kind, then by cost, then by the
// order of the rules (the sort is stable).
function findings(r, sc) {
  var x = findingContext(r, sc), all = [];
  RULES.forEach(function (rule) { all = all.concat(rule(x, all)); });
  return all.map(function (f, i) { return { f: f, i: i }; }).sort(function (a, b) {
    return KINDS.indexOf(a.f.kind) - KINDS.indexOf(b.f.kind) ||
      COST_ORDER.indexOf(a.f.cost) - COST_ORDER.indexOf(b.f.cost) || a.i - b.i;
  }).map(function (e) { return e.f; });
}

// Whether the page shows no score: what was measured is a refusal (a
// missing filter certificate, a portal, no internet), not the line.
function scoreWithheld(r) {
  r = obj(r);
  return reachVerdict(r) !== '' || (r.mode !== 'web' && untrustedFilter(r) !== null);
}

// The problems and warnings to fix, at most `max`, one per thing.
function toFix(list, max) {
  var seen = {}, out = [];
  list.forEach(function (f) {
    if ((f.kind !== 'problem' && f.kind !== 'warning') || seen[f.about] || out.length >= max) return;
    seen[f.about] = true;
    out.push(f);
  });
  return out;
}

// The answer to "is my internet all right?": one sentence and the first
// thing to do, from the ranked findings.
function verdictOf(r, sc, list) {
  r = obj(r);
  sc = sc || compute(r);
  list = list || findings(r, sc);
  var fix = toFix(list, 3), top = fix[0] || null;
  if (top && top.kind === 'problem') return { ok: false, sentence: top.headline, step: top.step, top: top };
  if (top) {
    return { ok: false, sentence: 'האינטרנט שלך עובד, אבל ' + top.headline, step: top.step, top: top };
  }
  var fine = list.filter(function (f) { return f.kind === 'fine'; });
  var shown = fine.filter(function (f) { return f.about === 'sites-il' || f.about === 'downloads'; });
  var figures = (shown.length ? shown : fine.slice(0, 2)).map(function (f) { return f.headline; });
  return {
    ok: true,
    sentence: 'האינטרנט שלך תקין' + (figures.length ? ': ' + figures.join(', ו') : '') + '.',
    step: 'אין מה לתקן.', top: null
  };
}

// The findings that are fine, as the one line under the things to fix
// ("the rest", or "all" when nothing is to fix).
function fineLine(list) {
  var fine = list.filter(function (f) { return f.kind === 'fine'; }).map(function (f) { return f.headline; });
  if (!fine.length) return '';
  return (toFix(list, 1).length ? 'השאר תקין: ' : 'הכול תקין: ') + fine.join('; ') + '.';
}

// Why the total is below the weighted mean of the components, when it is:
// the weakest real-use component weighs 30 % on its own.
function breakdownLine(r) {
  var v = componentValues(obj(r)), w = weighted(v.c);
  var total = Math.round(w.total);
  if (w.weakest === null || !(Math.round(w.mean * 10) / 10 > total)) return '';
  return 'הציון ' + total + ' ולא ' + f1(w.mean) + ' (הממוצע המשוקלל של הרכיבים), כי החלש מבין השימושים האמיתיים – ' +
    LABELS[w.weakest] + ', ' + Math.round(v.c[w.weakest]) + ' – קובע לבדו 30% מהציון: בדיקת מהירות מהירה לא מסתירה ' +
    'שימוש אמיתי איטי.';
}

var FINDINGS = {
  KINDS: KINDS, COSTS: COSTS, SPEED: SPEED, FAILED_SHARE: FAILED_SHARE, SITE_SLOW_MS: SITE_SLOW_MS,
  RULES: RULES, findings: findings, verdictOf: verdictOf, toFix: toFix, fineLine: fineLine,
  scoreWithheld: scoreWithheld, breakdownLine: breakdownLine, splitAdvice: splitAdvice
};
