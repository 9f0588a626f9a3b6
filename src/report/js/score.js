// The score: each component from the record, the total and its grade, and
// the insights that say what it means.

var WEIGHTS = { real: 30, il: 20, world: 15, bw: 10, stab: 15, eff: 10 };
var LABELS = {
  real: 'הורדות אמיתיות',
  il: 'אתרים ישראליים',
  world: 'אתרים בינלאומיים',
  bw: 'רוחב פס גולמי',
  stab: 'תגובתיות ויציבות',
  eff: 'ניצול הקו בפועל'
};
var HINTS = {
  real: 'מהירות הורדה של קבצים אמיתיים (דרייברים, התקנות) משרתים אמיתיים',
  il: 'כמה מהר נפתחים אתרים נפוצים בארץ',
  world: 'כמה מהר נפתחים אתרים נפוצים בחו"ל',
  bw: 'בדיקת מהירות קלאסית מול שרת בדיקה (הורדה והעלאה)',
  stab: 'זמן תגובה, תנודות בזמן התגובה ושיעור בקשות שנכשלו',
  eff: 'כמה מהמהירות הגולמית באמת מגיעה בהורדה רגילה'
};

var BANDS = [
  [90, 'מצוין', '#12805c'],
  [78, 'טוב מאוד', '#2f8f3a'],
  [65, 'טוב', '#7a9a1c'],
  [45, 'בינוני', '#c98a0a'],
  [25, 'חלש', '#d2601a'],
  [-Infinity, 'גרוע', '#c0392b']
];

// A page's own document arriving later than this is slow for a user: the
// time to the first byte is "good" up to 0.8 s in Google's Web Vitals
// guidance (web.dev, "Time to First Byte"), and about 1 s is where a user's
// flow of thought is interrupted (Nielsen, "Response Times: The 3 Important
// Limits"). The record's time adds the body to the first byte, so 1 s.
var SITE_SLOW_MS = 1000;

function siteTime(s) { return lo(s.total_ms, 300, 4000); }
function dlRate(d) { return hi(n(d.mbps), 1, 150); }

function siteGroup(r, g) {
  var all = list(obj(r).sites).filter(function (s) {
    return s.group === g && !flag(s.blocked) && !flag(s.skipped);
  });
  if (!all.length) return null;
  var scores = sorted(all.map(function (s) { return okOf(s) ? siteTime(s) : 0; }));
  // A slow site here and there is usually the site's own server, not the line.
  if (scores.length >= 6) scores = scores.slice(Math.max(1, Math.floor(scores.length / 12)));
  var ok = all.filter(okOf);
  return {
    score: tailWeighted(scores, 3),
    median_ms: median(ok.map(function (s) { return n(s.total_ms); })),
    n: all.length,
    failed: all.length - ok.length
  };
}

function grade(s) {
  for (var i = 0; i < BANDS.length; i++) {
    if (s >= BANDS[i][0]) return { text: BANDS[i][1], color: BANDS[i][2] };
  }
  return { text: BANDS[BANDS.length - 1][1], color: BANDS[BANDS.length - 1][2] };
}
function colorOf(s) { return grade(s).color; }

// The unrounded component values and the figures beside them; compute()
// and the breakdown line read the same.
function componentValues(r) {
  r = obj(r);
  var sites = list(r.sites), dls = list(r.downloads);
  var bw = obj(r.bandwidth), down = obj(bw.down), up = obj(bw.up), lat = obj(r.latency);
  var c = {}, info = {};

  var dl = dls.filter(function (d) { return !flag(d.blocked); });
  var dlOk = dl.filter(okOf);
  if (dl.length) {
    c.real = tailWeighted(dl.map(function (d) { return okOf(d) ? dlRate(d) : 0; }), 2);
    info.realMedian = median(dlOk.map(function (d) { return n(d.mbps); }));
  }

  ['il', 'world'].forEach(function (g) {
    var s = siteGroup(r, g);
    if (s) { c[g] = s.score; info[g] = s; }
  });

  if (flag(down.ok)) {
    c.bw = flag(up.ok)
      ? 0.7 * hi(n(down.mbps), 1, 200) + 0.3 * hi(n(up.mbps), 0.3, 50)
      : 0.85 * hi(n(down.mbps), 1, 200);
  }

  var counted = sites.filter(function (s) { return !flag(s.blocked) && !flag(s.skipped); }).concat(dl);
  info.successRate = counted.length ? counted.filter(okOf).length / counted.length : 1;
  var rel = clamp((info.successRate - 0.8) / 0.2 * 100);

  if (flag(lat.ok)) {
    c.stab = 0.5 * lo(lat.median_ms, 20, 400) + 0.25 * lo(lat.jitter_ms, 3, 100) + 0.25 * rel;
  } else if (counted.length) {
    c.stab = 0.6 * rel;
  }

  if (flag(down.ok) && dlOk.length) {
    // Anything above 100 Mbps in a real download is all one can use.
    var cap = Math.min(n(down.mbps), 100);
    var ratio = cap > 0 ? Math.min(1, info.realMedian / cap) : (info.realMedian > 0 ? 1 : 0);
    info.ratio = ratio;
    c.eff = hi(ratio, 0.1, 0.8);
  }
  return { c: c, info: info };
}

// The weighted mean of the present components, and the total before
// rounding: the mean pulled towards the weakest real-use component, which
// `weakest` names (null when none of them is present).
function weighted(c) {
  var wsum = 0, vsum = 0;
  Object.keys(WEIGHTS).forEach(function (k) {
    if (k in c) { wsum += WEIGHTS[k]; vsum += WEIGHTS[k] * c[k]; }
  });
  var mean = wsum ? vsum / wsum : 0, t = mean, weakest = null;
  ['real', 'il', 'world'].forEach(function (k) {
    if (k in c && (weakest === null || c[k] < c[weakest])) weakest = k;
  });
  // A fast speed test cannot hide slow real use.
  if (weakest !== null) t = 0.7 * mean + 0.3 * c[weakest];
  return { mean: mean, total: t, weakest: weakest };
}

function compute(r) {
  r = obj(r);
  var v = componentValues(r), c = v.c, info = v.info;
  var total = Math.round(weighted(c).total);

  return {
    total: total,
    grade: grade(total),
    comps: Object.keys(WEIGHTS).map(function (k) {
      return {
        key: k, label: LABELS[k], hint: HINTS[k], weight: WEIGHTS[k],
        score: k in c ? Math.round(c[k]) : null
      };
    }),
    info: info,
    insights: insights(r, c, info)
  };
}

function names(a) { return a.map(function (e) { return str(e.name); }).join(', '); }
// More names than `max` in one sentence is a wall: the sentence gives the
// first few and the count, the detailed report the whole list.
var NAMES_SHOWN = { max: 5, first: 3 };
function nameText(a) {
  if (a.length <= NAMES_SHOWN.max) return names(a);
  return names(a.slice(0, NAMES_SHOWN.first)) + ' ועוד ' + (a.length - NAMES_SHOWN.first) + ' (' + a.length +
    ' בסך הכול, הרשימה המלאה בדוח המפורט)';
}

// Why the sites that did not open failed, by the record's error label.
var CAUSES = [
  ['dns', 'השם לא נמצא'],
  ['timeout', 'לא ענו בזמן'],
  ['tls-cert', 'תעודת האבטחה לא מהימנה'],
  ['conn', 'החיבור נדחה או נותק'],
  ['other', 'תקלה אחרת']
];

// A failure's cause as the page says it, by the record's exact label: its
// kind and its words. Labels that carry a figure ("http 404", an alert's
// number) are keyed by the text before it, marked `prefix`. A label that is
// none of these is a library's own text, or its last bytes: it is read for
// the few words that say what happened, and else is "another fault".
var CAUSE_WORDS = {
  'timeout': { kind: 'timeout', words: 'לא ענה בזמן' },
  'dns': { kind: 'dns', words: 'השם לא נמצא' },
  'tls-cert': { kind: 'tls-cert', words: 'תעודת האבטחה לא מהימנה' },
  'refused': { kind: 'refused', words: 'החיבור נדחה' },
  'reset': { kind: 'reset', words: 'החיבור נותק' },
  'tls: server supports only TLS 1.0/1.1': { kind: 'tls', words: 'השרת תומך רק בהצפנה ישנה' },
  'tls: no cipher suite in common': { kind: 'tls', words: 'אין לשרת שיטת הצפנה משותפת עם המחשב' },
  'tls: certificate too large': { kind: 'tls', words: 'תעודת האבטחה של השרת גדולה מדי' },
  "tls: server's DH key too small": { kind: 'tls', words: 'מפתח ההצפנה של השרת חלש מדי' },
  'tls: server refused the handshake': { kind: 'tls', words: 'השרת סירב לחיבור המוצפן' },
  'tls: server refused the handshake (alert ': { kind: 'tls', words: 'השרת סירב לחיבור המוצפן', prefix: true },
  'tls: ': { kind: 'tls', words: 'החיבור המוצפן נכשל', prefix: true },
  'http ': { kind: 'http', words: 'השרת החזיר שגיאה', prefix: true },
  'no data': { kind: 'no-data', words: 'לא הגיעו נתונים' },
  'upload failed': { kind: 'other', words: 'ההעלאה נכשלה' },
  'no endpoint': { kind: 'other', words: 'לא נמצא שרת בדיקה' },
  'no load': { kind: 'other', words: 'לא הועברו נתונים' },
  'no answer': { kind: 'timeout', words: 'שרת הבדיקה לא ענה' },
  'endpoint closes connections': { kind: 'reset', words: 'שרת הבדיקה סוגר את החיבור אחרי כל תשובה' },
  'too few probes': { kind: 'other', words: 'נאספו מעט מדי מדידות' },
  'no thread': { kind: 'other', words: 'המחשב לא איפשר להריץ את הבדיקה במקביל' },
  'stopped after 10 redirects': { kind: 'redirects', words: 'יותר מדי הפניות' }
};
// The words inside a library's text that say what happened, first match
// wins; the same words by which the program itself picks its short labels.
var CAUSE_HINTS = [
  [/deadline exceeded|timeout|timed out/i, 'timeout'],
  [/no such host|could not resolve|NXDOMAIN/i, 'dns'],
  [/certificate|x509/i, 'tls-cert'],
  [/refused/i, 'refused'],
  [/reset|EOF|forcibly closed|closed the connection/i, 'reset'],
  [/redirect|Location header/i, 'redirect', 'הפניה לכתובת שלא נפתחה'],
  [/handshake|SSL|TLS/, 'tls', CAUSE_WORDS['tls: '].words]
];
var OTHER_CAUSE = 'תקלה אחרת';

// {kind, words, detail}: detail is the label to show beside the words, the
// record's own when it is one of the table's, else the library's text with
// every address's query and fragment, every key=value pair and a cut
// first word (the label may be a long text's tail) left out, shortened to
// whole words.
function causeWords(err) {
  err = str(err);
  if (!err) return { kind: '', words: '', detail: '' };
  var own = Object.prototype.hasOwnProperty.call(CAUSE_WORDS, err) ? CAUSE_WORDS[err] : null;
  if (own && !own.prefix) return { kind: own.kind, words: own.words, detail: err };
  var status = /^http (\d{3})$/.exec(err);
  if (status) return { kind: 'http', words: CAUSE_WORDS['http '].words + ' ' + status[1], detail: err };
  var alert = /^tls: server refused the handshake \(alert \d{1,3}\)$/.test(err);
  if (alert) return { kind: 'tls', words: CAUSE_WORDS['tls: server refused the handshake (alert '].words, detail: err };
  var detail = causeDetail(err);
  if (/^tls: /.test(err) && err.length <= 80) {
    // The library's reason after the program's prefix: a certificate's
    // failure says so, any other is a failed handshake.
    if (/certificate|x509/i.test(err)) return { kind: 'tls-cert', words: CAUSE_WORDS['tls-cert'].words, detail: detail };
    return { kind: 'tls', words: CAUSE_WORDS['tls: '].words, detail: detail };
  }
  for (var i = 0; i < CAUSE_HINTS.length; i++) {
    var hint = CAUSE_HINTS[i];
    if (hint[0].test(err)) return { kind: hint[1], words: hint[2] || CAUSE_WORDS[hint[1]].words, detail: detail };
  }
  return { kind: 'other', words: OTHER_CAUSE, detail: detail };
}
// The program keeps at most this many bytes of a label: a longer text is
// kept as its tail, which may start inside a word.
var LABEL_BYTES = 80;
function causeDetail(err) {
  var words = err.split(/\s+/).filter(Boolean);
  if (utf8Length(err) >= LABEL_BYTES && words.length > 1) words.shift();
  // A query or fragment, a key=value pair and a long run without a dot or
  // slash may each be a token: none of them is shown.
  words = words.map(function (w) { return w.replace(/[?#&].*$/, ''); }).filter(function (w) {
    return w && w.indexOf('=') < 0 && !(w.length >= 24 && !/[./]/.test(w));
  });
  var out = '';
  for (var i = 0; i < words.length; i++) {
    if ((out + ' ' + words[i]).length > 64) return out + (out ? ' …' : '');
    out = out ? out + ' ' + words[i] : words[i];
  }
  return out;
}
function utf8Length(s) {
  var b = 0;
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    b += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c < 0xdc00 ? (i++, 4) : 3;
  }
  return b;
}

function causeOf(err) {
  var k = causeWords(err).kind;
  if (k === 'dns' || k === 'timeout' || k === 'tls-cert') return k;
  if (k === 'refused' || k === 'reset') return 'conn';
  return 'other';
}
function failedByCause(sites) {
  return CAUSES.map(function (c) {
    return { cause: c[0], label: c[1], sites: sites.filter(function (s) { return causeOf(s.err) === c[0]; }) };
  }).filter(function (g) { return g.sites.length > 0; });
}

// The lists of names the insights give, each with its title in the
// detailed report, in the insights' order: slow sites, the sites that did
// not open (by cause when the record says why), blocked sites and
// downloads, failed downloads.
function nameLists(r) {
  r = obj(r);
  var sites = list(r.sites), dls = list(r.downloads), out = [];
  function add(key, title, items) { if (items.length) out.push({ key: key, title: title, items: items }); }
  add('slow', 'אתרים איטיים במיוחד', sites.filter(function (s) {
    return okOf(s) && !flag(s.blocked) && n(s.total_ms) > 3000;
  }));
  var failed = sites.filter(function (s) { return !okOf(s) && !flag(s.blocked) && !flag(s.skipped); });
  if (failed.length && hasReach(r)) {
    failedByCause(failed).forEach(function (g) { add('failed-' + g.cause, 'לא נפתחו – ' + g.label, g.sites); });
  } else {
    add('failed', 'לא נפתחו בזמן', failed);
  }
  add('blocked', 'נחסמו ע"י הסינון', sites.filter(function (s) { return flag(s.blocked); })
    .concat(dls.filter(function (d) { return flag(d.blocked); })));
  add('dlFailed', 'הורדות שנכשלו', dls.filter(function (d) { return !okOf(d) && !flag(d.blocked); }));
  return out;
}

function insights(r, c, info) {
  r = obj(r); info = obj(info);
  var out = [];
  function add(t, s) { out.push({ t: t, s: s }); }
  var web = r.mode === 'web';
  var filter = obj(obj(r.env).filter);
  var bw = obj(r.bandwidth), bwDown = obj(bw.down), lat = obj(r.latency);
  var sites = list(r.sites), dls = list(r.downloads);

  var untrusted = web ? null : untrustedFilter(r);
  var down = reachVerdict(r) !== '';  // the line could not be used
  if (flag(filter.detected)) {
    var fname = str(filter.name);
    add('info', 'זוהה סינון מפענח בקו' + (fname ? ': ' + fname : '') +
      '. כל התעבורה עוברת דרך שרתי הסינון, והציון משקף את החוויה דרכם.');
  } else if (untrusted) {
    // In place of "no filter found", which would contradict it.
    add('bad', 'סינון בודק את התעבורה המאובטחת בקו, אבל תעודת האבטחה שלו לא מותקנת במחשב הזה, ולכן אתרים ' +
      'מאובטחים נכשלים (' + untrusted.sites + ' מתוך ' + untrusted.of + ', מנפיק התעודה: ' + untrusted.issuer +
      '). הפתרון: להתקין במחשב את תעודת האבטחה של ' + (untrusted.name || 'שירות הסינון') + '.');
  } else if (!web && !down) {
    // A run that never reached the internet found no filter for that reason.
    add('info', 'לא זוהה סינון מפענח (ייתכן קו פתוח, או סינון ברמת הספק / DNS שאינו מחליף תעודות).');
  }

  if (flag(bwDown.ok) && 'realMedian' in info && 'ratio' in info) {
    var raw = n(bwDown.mbps), real = info.realMedian;
    if (info.ratio < 0.5) {
      add('bad', 'בדיקת המהירות מראה ' + f1(raw) + ' Mbps, אבל בהורדות אמיתיות מתקבלים בפועל רק כ-' +
        f1(real) + ' Mbps. זה הפער שבדיקת מהירות רגילה לא מראה.');
    } else if (raw > 120) {
      add('good', 'ההורדות האמיתיות מהירות (' + f1(real) + ' Mbps) – הקו מנוצל היטב גם מול שרתים אמיתיים.');
    } else {
      add('good', 'ההורדות האמיתיות (' + f1(real) + ' Mbps) קרובות למה שבדיקת המהירות מראה (' +
        f1(raw) + ' Mbps).');
    }
  }

  if (info.il && info.world && info.il.median_ms && info.world.median_ms) {
    var a = info.il.median_ms, b = info.world.median_ms;
    // Slower than the other group is not slow: on a fast line 0.65 s abroad
    // beside 0.25 s at home is still quick. The slower group must also be
    // slow for a user (SITE_SLOW_MS).
    if (b > 1.6 * a && b - a > 300 && b > SITE_SLOW_MS) {
      add('warn', 'אתרים בחו"ל נפתחים לאט משמעותית מאתרים בארץ (' + secs(b) + ' מול ' + secs(a) + ' שניות).');
    } else if (a > 1.6 * b && a - b > 300 && a > SITE_SLOW_MS) {
      add('warn', 'אתרים בארץ נפתחים לאט מאתרים בחו"ל (' + secs(a) + ' מול ' + secs(b) + ' שניות).');
    }
  }

  // The wait after the connection is up is the server's own time; filter
  // servers under load show it first.
  var waits = sites.filter(function (s) {
    return okOf(s) && !flag(s.blocked) && n(s.ttfb_ms) !== 0;
  }).map(function (s) {
    return n(s.ttfb_ms) - n(s.dns_ms) - n(s.tcp_ms) - n(s.tls_ms);
  }).filter(function (w) { return w > 0; });
  var v6 = ipv6Info(r);
  if (v6 && v6.broken) add('bad', ipv6Insight(v6));

  if (waits.length >= 5 && median(waits) > 800) {
    add('bad', 'זמן ההמתנה לתשובה מהשרת (אחרי שהחיבור כבר נוצר) גבוה: כ-' + secs(median(waits)) +
      ' שניות. זה אופייני לעומס על שרתי סינון.');
  }

  if (flag(lat.ok)) {
    if (n(lat.median_ms) > 150) {
      add('warn', 'זמן התגובה גבוה (' + Math.round(n(lat.median_ms)) +
        ' אלפיות שנייה) – הגלישה תרגיש "כבדה" גם כשהמהירות גבוהה.');
    }
    if (n(lat.jitter_ms) > 40) {
      add('warn', 'זמן התגובה לא יציב (תנודות של ' + Math.round(n(lat.jitter_ms)) +
        ' אלפיות שנייה) – עלול להפריע בשיחות וידאו ושליטה מרחוק.');
    }
  }

  nameLists(r).forEach(function (l) {
    var them = nameText(l.items);
    if (l.key === 'slow') add('warn', 'אתרים איטיים במיוחד: ' + them + '.');
    else if (l.key === 'failed') add('bad', 'לא נפתחו בזמן: ' + them + '.');
    else if (l.key === 'blocked') add('info', 'נחסמו ע"י הסינון (לא נכללו בציון): ' + them + '.');
    else if (l.key === 'dlFailed') add('bad', 'הורדות שנכשלו: ' + them + '.');
    else add('bad', l.title + ' (' + l.items.length + '): ' + them + '.');
  });

  var slowDns = dnsInsight(r, flag(filter.detected) || flag(obj(r.net).netfree) || !!untrusted ||
    lineInfo(r).filtered);
  if (slowDns) add('warn', slowDns);

  var vpn = vpnInsight(r);
  if (vpn) add('info', vpn);

  var linkLimit = linkInsight(r);
  if (linkLimit) add('warn', linkLimit);

  var loss = lossInsight(r);
  if (loss) add('warn', loss);

  var computer = computerInsight(r);
  if (computer) add('warn', computer);

  var other = otherTrafficInsight(r);
  if (other) add('warn', other);

  if (!flag(bwDown.ok) && !down) {
    add('warn', 'בדיקת רוחב הפס הגולמי נכשלה (ייתכן ששרת הבדיקה חסום) – הציון חושב בלעדיה.');
  }
  return out;
}
