// The line: who provides it and what kind it is, its filter, whether it
// could be used at all, and what its IPv6, its DNS server and the
// computer's own link add. lineCard() is its card.

// Israeli providers by AS number: display name and what they sell
// (mixed: both wired and cellular service, so the AS alone cannot tell).
var ISPS = {};
[
  [[8551, 8203, 51606], 'בזק בינלאומי', 'wired'],
  [[6810], 'בזק', 'wired'],
  [[12400], 'פרטנר', 'mixed'],
  [[9116, 5486], 'פרטנר (012 סמייל)', 'wired'],
  [[1680], "סלקום / נטוויז'ן", 'mixed'],
  [[12849], 'HOT נט', 'wired'],
  [[21450], 'HOT מובייל', 'cell'],
  [[16116], 'פלאפון', 'cell'],
  [[47956], '018 אקספון', 'mixed'],
  [[51825], '019 טלזר', 'mixed'],
  [[210625], 'ווי-קום (Wecom)', 'cell'],
  [[213783], 'Live Mobile', 'cell'],
  [[42925], 'אינטרנט רימון', ''],
  [[39159], 'R.L אינטרנט', ''],
  [[219504], 'יוסי תקשורת', ''],
  [[200495], 'פרי טלקום', ''],
  [[21145], 'IBC (אנלימיטד)', 'fiber'],
  [[213487], 'GFiber', 'fiber'],
  [[201397], 'XFiber', 'fiber'],
  [[206815], 'United Fiber', 'fiber'],
  [[218875], 'Quantum Fiber', 'fiber'],
  [[212698], 'N Fiber', 'fiber'],
  [[204160], 'Bee Fiber', 'fiber'],
  [[215423], 'Flash Fiber', 'fiber'],
  [[199270], '015 השקמה', ''],
  [[8948], '099 פרימו', ''],
  [[60636], '016 קולנט', ''],
  [[12491], 'גילת טלקום', ''],
  [[204814, 209472], 'Annatel', ''],
  [[50463], 'טריפל C', 'wired'],
  [[201073], 'yes', '']
].forEach(function (e) {
  e[0].forEach(function (as) { ISPS[as] = { name: e[1], kind: e[2] }; });
});

// Searched as substrings of the organisation and reverse name; "enativ"
// comes before "nativ" only for clarity, both name the same filter.
var FILTER_WORDS = [
  ['netfree', 'נטפרי'],
  ['rimon', 'רימון'],
  ['etrog', 'אתרוג'],
  ['enativ', 'נתיב'],
  ['nativ', 'נתיב'],
  ['hadran', 'הדרן']
];

// When secure sites failing their certificate check read as a filter that
// inspects secure traffic but whose certificate this computer lacks.
var UNTRUSTED = {
  // Fewer failures may be a few sites with broken certificates of their own.
  minFailed: 8,
  // A filter re-signs every secure site, so nearly all failures carry its
  // issuer; an issuer that names a known filter needs no share.
  share: 0.8
};

var CELL = ['cellular', 'cellucar', 'wireless', 'mobile', 'gprs', 'ggsn', 'lte', 'umts', '3g', '4g', '5g'];
var FIBER = ['fiber', 'fibre', 'ftth', 'fttx', 'fttb', 'gpon'];
var DSL = ['adsl', 'vdsl', 'xdsl', 'dsl'];
var CABLE = ['cable', 'cables', 'docsis', 'hfc'];
var WIRED = ['broadband', 'bb'];
var CLASSES = [[CELL, 'cell'], [FIBER, 'fiber'], [DSL, 'dsl'], [CABLE, 'cable'], [WIRED, 'wired']];

// The filter whose certificate is not installed, from `tls_untrusted`:
// null, or its issuer, its name when the issuer names a known filter, how
// many sites carried the issuer and of how many secure sites. Only
// failures whose certificate names the site count (a login portal's
// certificate names the portal, and installing it would be wrong).
function untrustedFilter(r) {
  r = obj(r);
  var u = r.tls_untrusted;
  if (u === null || typeof u !== 'object' || Array.isArray(u)) return null;
  var issuer = str(u.issuer), carried = n(u.sites);
  if (!issuer || carried <= 0) return null;
  var failed = list(r.sites).filter(function (s) { return s.err === 'tls-cert'; }).length;
  var low = issuer.toLowerCase(), name = '';
  for (var i = 0; i < FILTER_WORDS.length && !name; i++) {
    if (low.indexOf(FILTER_WORDS[i][0]) >= 0) name = FILTER_WORDS[i][1];
  }
  if (failed < UNTRUSTED.minFailed || carried > failed) return null;
  if (!name && carried < UNTRUSTED.share * failed) return null;
  return { issuer: issuer, name: name, sites: carried, of: n(u.of), failed: failed };
}

// ---- When the line cannot be used: the reachability verdict ------------
// Read from the record's "reach" key, an addition that older records lack;
// without it (or with "ok") the page is what it was.
var REACH = {
  'no-link': {
    label: 'אין חיבור לרשת',
    title: 'המחשב לא מחובר לרשת',
    what: 'אף מתאם רשת במחשב לא מחובר: אין כבל רשת מחובר, או שה-Wi-Fi כבוי או לא מחובר לרשת.',
    why: 'לא חושב ציון: אין חיבור לרשת, ולכן הקו עצמו לא נמדד.'
  },
  'no-route': {
    label: 'אין דרך לאינטרנט',
    title: 'אין למחשב דרך לאינטרנט',
    what: 'המחשב מחובר לרשת, אבל לא קיבל ממנה נתב שדרכו יוצאים לאינטרנט.',
    why: 'לא חושב ציון: המחשב לא הגיע לאינטרנט, ולכן הקו עצמו לא נמדד.'
  },
  'no-internet': {
    label: 'אין אינטרנט',
    title: 'אין חיבור לאינטרנט',
    what: '',
    why: 'לא חושב ציון: המחשב לא הגיע לאינטרנט, ולכן הקו עצמו לא נמדד.'
  },
  'no-dns': {
    label: 'שרת ה-DNS לא עונה',
    title: 'שרת ה-DNS לא עונה',
    what: 'הקו עצמו עובד (בקשה לפי כתובת IP נענתה), אבל שרת ה-DNS לא עונה, ולכן שמות של אתרים לא מתורגמים ' +
      'לכתובות ואף אתר לא נפתח.',
    why: 'לא חושב ציון: בלי DNS אף אתר לא נפתח, ולכן מה שנמדד הוא התקלה ולא הקו.'
  },
  'portal': {
    label: 'דף התחברות',
    title: 'הרשת מחכה שתתחברו בדף כניסה',
    what: 'הרשת הזו (למשל של מלון, מקום עבודה או תחבורה ציבורית) עונה לכל בקשה בדף הכניסה שלה, עד שמתחברים.',
    why: 'לא חושב ציון: מה שנמדד הוא דף הכניסה של הרשת, ולא הקו.'
  }
};

// The verdict when it is one the page can explain other than "ok"; else ''.
function reachVerdict(r) {
  var x = obj(obj(r).reach), v = str(x.verdict);
  return Object.prototype.hasOwnProperty.call(REACH, v) ? v : '';
}
function hasReach(r) {
  var x = obj(r).reach;
  return x !== null && typeof x === 'object' && !Array.isArray(x);
}

// What to do, per verdict; the portal's own host where the record names it.
// HTML, or with `plain` the same words as text.
function reachAdvice(r, plain) {
  var x = obj(obj(r).reach), v = reachVerdict(r);
  var name_ = plain ? function (t) { return t; } : nameOf, esc_ = plain ? str : esc;
  if (v === 'no-link') {
    return 'בדקו שכבל הרשת מחובר היטב למחשב ולנתב, או שה-Wi-Fi מופעל ומחובר לרשת שלכם, ושמצב טיסה כבוי. ' +
      'אחר כך הריצו את הבדיקה שוב.';
  }
  if (v === 'no-route') {
    return 'הפעילו מחדש את הנתב (כבו אותו, המתינו חצי דקה והדליקו), או התנתקו מהרשת והתחברו אליה שוב. ' +
      'אחר כך הריצו את הבדיקה שוב.';
  }
  if (v === 'no-internet') {
    return isNum(x.gateway_ms)
      ? 'הנתב שלכם עונה, אבל שום דבר מעבר לו לא עונה: התקלה כנראה בקו או אצל ספק האינטרנט. ' +
        'הפעילו מחדש את הנתב; אם זה לא עוזר, פנו לספק האינטרנט.'
      : 'הפעילו מחדש את הנתב (כבו אותו, המתינו חצי דקה והדליקו) והריצו את הבדיקה שוב. ' +
        'אם זה לא עוזר, פנו לספק האינטרנט.';
  }
  if (v === 'no-dns') {
    return 'הפעילו מחדש את הנתב. אם זה לא עוזר, הגדירו במחשב (או בנתב) שרת DNS אחר, ' +
      'למשל ' + name_('1.1.1.1') + ' או ' + name_('8.8.8.8') + '.';
  }
  if (v === 'portal') {
    var host = str(x.portal_host);
    return 'פתחו דף אינטרנט כלשהו בדפדפן והתחברו לרשת' + (host ? ' ב-' + name_(esc_(host)) : ' בדף הכניסה שייפתח') +
      ', ואז הריצו את הבדיקה שוב.';
  }
  return '';
}

function reachWhat(r) {
  var v = reachVerdict(r);
  if (v !== 'no-internet') return REACH[v].what;
  return isNum(obj(obj(r).reach).gateway_ms)
    ? 'הנתב עונה, אבל אף כתובת מעבר לו לא עונה, לא לפי שם ולא לפי כתובת IP.'
    : 'לא הנתב ולא שום כתובת מעבר לו עונים, לא לפי שם ולא לפי כתובת IP.';
}

// The first card of a run whose line could not be used: what is wrong and
// what to do, with a dash where the score would be.
function reachCard(r) {
  var v = reachVerdict(r), t = REACH[v];
  return '<section class="qv-card qv-reach" data-verdict="' + v + '">' +
    '<div class="qv-reach-score"><div class="qv-reach-dash" aria-label="לא חושב ציון">' + DASH + '</div>' +
    '<div class="qv-reach-why">' + esc(t.why) + '</div></div>' +
    '<div class="qv-reach-body"><h2>' + esc(t.title) + '</h2><p>' + figs(reachWhat(r)) + '</p>' +
    '<p class="qv-reach-do"><b>' + FIRST_STEP + '</b> ' + reachAdvice(r) + '</p></div></section>';
}

// The label before the one thing to do, wherever the page says it.
var FIRST_STEP = 'הדבר הראשון לעשות:';

// The first card of a run whose secure sites failed on a filter's
// certificate that this computer lacks: what was measured is the filter's
// refusal, not the line, so a dash where the score would be.
function untrustedCard(r) {
  var u = untrustedFilter(r);
  return '<section class="qv-card qv-reach" data-verdict="tls-untrusted">' +
    '<div class="qv-reach-score"><div class="qv-reach-dash" aria-label="לא חושב ציון">' + DASH + '</div>' +
    '<div class="qv-reach-why">לא חושב ציון: האתרים המאובטחים נכשלו בגלל תעודת הסינון, ולכן הקו עצמו לא נמדד.</div></div>' +
    '<div class="qv-reach-body"><h2>' + esc(UNTRUSTED_TITLE) + '</h2><p>' + isolated(untrustedWhat(u)) + '</p>' +
    '<p class="qv-reach-do"><b>' + FIRST_STEP + '</b> ' + isolated(untrustedStep(u)) + '</p></div></section>';
  // The issuer is Latin text with its own punctuation ("NetFree / NetFree
  // CA"): set apart, or its slash and the bracket after it change places;
  // and kept in one box, since Chromium reorders an isolate cut by a line end.
  // The issuer is taken out before the figures are set apart, so that a
  // host name inside it stays part of it.
  function isolated(text) {
    return text.split(u.issuer).map(figs).join('<span class="qv-iss" dir="ltr">' + esc(u.issuer) + '</span>');
  }
}
var UNTRUSTED_TITLE = 'תעודת האבטחה של הסינון לא מותקנת במחשב';
function untrustedWhat(u) {
  return 'סינון בקו בודק את התעבורה המאובטחת ומחליף את תעודות האבטחה של האתרים בתעודה שלו, אבל התעודה הזו לא מותקנת ' +
    'במחשב, ולכן ' + u.sites + ' מתוך ' + u.of + ' האתרים המאובטחים נכשלו (מנפיק התעודה: ' + u.issuer + ').';
}
function untrustedStep(u) {
  return 'להתקין במחשב את תעודת האבטחה של ' + (u.name || 'שירות הסינון') + ' (המנפיק: ' + u.issuer +
    '), מהאתר או מהתמיכה של שירות הסינון, ואז להריץ את הבדיקה שוב.';
}

// How long this program's connection attempt over one family waits before
// it tries the other beside it: kHappyEyeballsDelay in
// src/netaccess/http.h, the same on both builds. Browsers wait about as long.
var HAPPY_EYEBALLS_MS = 200;

// The record's `ipv6`, as the line card and the insight tell it: null for a
// record without it, or when IPv6 could not be checked; else the field's
// text and small print, and whether IPv6 is broken.
function ipv6Info(r) {
  var v = obj(r).ipv6;
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  var v6 = isNum(v.v6_ms) ? v.v6_ms : null, v4 = isNum(v.v4_ms) ? v.v4_ms : null;
  var sites = n(v.sites), sites6 = n(v.sites_v6);
  var siteText = sites > 0 ? 'אתרים שנפתחו ב-IPv6: ' + sites6 + ' מתוך ' + sites : '';
  function times() {
    return 'זמן חיבור ב-IPv6: ' + (v6 === null ? DASH : Math.round(v6) + ' ms') + ', ב-IPv4: ' +
      (v4 === null ? DASH : Math.round(v4) + ' ms');
  }
  if (v.works === true) {
    return { text: 'פעיל', sub: times() + (siteText ? ' · ' + siteText : ''), broken: false, v6: v6, v4: v4 };
  }
  if (v.works === false) {
    return {
      text: 'תקול', broken: true, v6: v6, v4: v4,
      sub: v6 === null ? 'חיבור ב-IPv6 נכשל, ב-IPv4 הוא עובד'
        : 'חיבור ב-IPv6 לקח ' + secs(v6) + ' שניות' + (v4 === null ? '' : ', ב-IPv4 ' + Math.round(v4) + ' ms')
    };
  }
  if (flag(v.address) && flag(v.route)) return null;
  return {
    text: 'לא קיים בקו', broken: false, v6: v6, v4: v4,
    sub: !flag(v.address) ? 'למחשב אין כתובת IPv6 ציבורית' : 'למחשב אין נתיב IPv6 לאינטרנט'
  };
}

function ipv6Insight(i) {
  return 'IPv6 בקו תקול: ' + (i.v6 === null ? 'חיבור דרך IPv6 נכשל' : 'חיבור דרך IPv6 לקח ' + secs(i.v6) + ' שניות') +
    ', בזמן ש-IPv4 עובד. מחשב שיש לו כתובת IPv6 מנסה אותו קודם בכל חיבור חדש לאתר שתומך בו, ועובר ל-IPv4 ' +
    'רק אחרי המתנה: ' + HAPPY_EYEBALLS_MS + ' ms בתוכנה הזו, וכך בערך גם בדפדפנים; בתוכנות בלי מעבר מהיר – ' +
    'עד כ-20 שניות. זה עיכוב בכל כניסה לאתר, שבדיקת מהירות לא מראה. מה עוזר: להפעיל מחדש את הנתב או לעדכן ' +
    'את התוכנה שלו; אם זה לא עוזר – לפנות לספק האינטרנט ולבקש שיבדקו את ה-IPv6 בקו. כיבוי IPv6 במחשב – רק ' +
    'כמוצא אחרון.';
}

// When the line's own DNS server counts as clearly slow: on names it must
// look up itself (what every new site waits for), both more than `moreMs`
// slower than the fastest public resolver and at least `times` as slow.
// Under 20 ms a page's own load hides the difference; twice as slow is
// what a user can change by switching servers.
var DNS_SLOW = { moreMs: 20, times: 2 };

// The resolver check's figures as the page uses them: the first own server
// with figures and the fastest public resolver, each by its round trip on
// popular names (`ms`) and on uncached ones (`uncached`). Null without a
// usable `dns` key.
function dnsFigures(r) {
  var d = obj(obj(r).dns);
  var servers = list(d.servers);
  if (!servers.length) return null;
  var own = null, best = null, bestNew = null;
  servers.forEach(function (s) {
    if (flag(s.own)) {
      if (!own && (isNum(s.cached_ms) || isNum(s.uncached_ms))) own = s;
      return;
    }
    if (isNum(s.cached_ms) && (!best || s.cached_ms < best.cached_ms)) best = s;
    if (isNum(s.uncached_ms) && (!bestNew || s.uncached_ms < bestNew.uncached_ms)) bestNew = s;
  });
  var anyOwn = servers.some(function (s) { return flag(s.own); });
  return {
    own: own, anyOwn: anyOwn, best: best, bestNew: bestNew,
    intercepted: d.intercepted === true ? true : d.intercepted === false ? false : null
  };
}

// The line card's DNS line, e.g. "DNS: 14 ms (ציבורי הכי מהיר: 1.1.1.1, 9 ms)".
function dnsLine(r) {
  var f = dnsFigures(r);
  if (!f) return '';
  var mine = f.own && isNum(f.own.cached_ms) ? Math.round(f.own.cached_ms) + ' ms'
    : f.anyOwn ? 'שרת ה-DNS של המחשב לא ענה' : '';
  var pub = f.best ? 'ציבורי הכי מהיר: ' + str(f.best.addr) + ', ' + Math.round(f.best.cached_ms) + ' ms' : '';
  if (!mine && !pub) return '';
  return 'DNS: ' + (mine || DASH) + (pub ? ' (' + pub + ')' : '');
}

// The insight on a slow DNS server of the line, or null.
function dnsInsight(r, filtered) {
  var f = dnsFigures(r);
  if (!f || !f.own || !f.bestNew || !isNum(f.own.uncached_ms)) return null;
  var mine = Math.round(f.own.uncached_ms), pub = Math.round(f.bestNew.uncached_ms);
  if (!(mine - pub > DNS_SLOW.moreMs && mine >= DNS_SLOW.times * pub)) return null;
  var cost = 'כל אתר חדש שנפתח מחכה לו כ-' + mine + ' ms, כשהשרת הציבורי המהיר ביותר (' + str(f.bestNew.addr) +
    ') עונה ב-' + pub + ' ms.';
  // A filtering service's resolver is part of the filter: no advice to leave it.
  if (filtered) return 'שרת ה-DNS של שירות הסינון איטי: ' + cost + ' כדאי לפנות לשירות הסינון.';
  return 'שרת ה-DNS של הקו איטי: ' + cost + ' החלפת שרת ה-DNS בהגדרות הנתב או המחשב תקצר את ההמתנה.';
}

// The computer's own link: when it, not the line, limits what a test sees.
var LINK = {
  // Signal by dBm as Wi-Fi design guides grade it: above -60 strong; -67 is
  // the usual floor for calls and video; at -70 and below rates drop and
  // retries grow.
  strongDbm: -60, weakDbm: -70,
  // Windows' signal quality (0-100) is -100..-50 dBm, linearly (Microsoft's
  // own mapping): a quality alone is graded as the dBm it stands for, so one
  // reading gets one grade (60 % is -70 dBm, 80 % is -60 dBm).
  pctZeroDbm: -100, pctFullDbm: -50,
  // Airtime, acknowledgements and retries leave about half of a Wi-Fi link
  // rate for data: a download at half the rate has met the link's ceiling.
  wifiShare: 0.5,
  // A 2.4 GHz link below this rate (one stream of 802.11n at 40 MHz is 150)
  // is slower than most lines sold today.
  lowRate24: 100,
  // A wired link of 100 Mbps or less that the download nearly fills: a
  // cable with two pairs, a damaged one or an old port (TCP over Ethernet
  // carries about 95 % of the line rate).
  wiredSlowMbps: 100, wiredShare: 0.9
};

function linkOf(r) {
  var l = obj(obj(r).link);
  var kind = str(l.kind);
  if (kind !== 'wifi' && kind !== 'ethernet' && kind !== 'cellular') return null;
  return {
    kind: kind, rx: isNum(l.rx_mbps) && l.rx_mbps > 0 ? l.rx_mbps : null,
    dbm: isNum(l.signal_dbm) ? Math.round(l.signal_dbm) : null,
    pct: isNum(l.signal_pct) ? Math.round(l.signal_pct) : null,
    band: l.band_ghz === 2.4 || l.band_ghz === 5 || l.band_ghz === 6 || l.band_ghz === 60 ? l.band_ghz : null,
    withheld: Array.isArray(l.withheld) ? l.withheld.filter(function (w) { return typeof w === 'string'; }) : []
  };
}

// "strong", "fair" or "weak"; null when neither figure is known.
function signalLevel(l) {
  var dbm = l.dbm;
  if (dbm === null && l.pct !== null) {
    var pct = Math.max(0, Math.min(100, l.pct));
    dbm = LINK.pctZeroDbm + pct * (LINK.pctFullDbm - LINK.pctZeroDbm) / 100;
  }
  if (dbm === null) return null;
  return dbm > LINK.strongDbm ? 'strong' : dbm > LINK.weakDbm ? 'fair' : 'weak';
}

function speedText(mbps) {
  if (mbps >= 1000) return String(Math.round(mbps / 100) / 10) + ' Gbps';
  return Math.round(mbps) + ' Mbps';
}

// The line card's link line, as its parts: "Wi-Fi 5 GHz", "אות חזק (−52 dBm)",
// "קישור 866 Mbps"; or "כבל רשת", "1 Gbps". Empty without a known link.
function linkParts(r) {
  var l = linkOf(r);
  if (!l) return [];
  if (l.kind === 'ethernet') return ['כבל רשת'].concat(l.rx ? [speedText(l.rx)] : []);
  if (l.kind === 'cellular') return ['סלולרי'].concat(l.rx ? [speedText(l.rx)] : []);
  var out = ['Wi-Fi' + (l.band ? ' ' + l.band + ' GHz' : '')];
  var level = signalLevel(l);
  if (level) {
    var word = { strong: 'אות חזק', fair: 'אות בינוני', weak: 'אות חלש' }[level];
    out.push(word + ' (' + (l.dbm !== null ? '\u2212' + Math.abs(l.dbm) + ' dBm' : l.pct + '%') + ')');
  }
  if (l.rx) out.push('קישור ' + speedText(l.rx));
  return out;
}

// Where Windows kept the Wi-Fi generation or band behind location
// permission, which the program does not ask for: one quiet line saying how
// to let it through. Empty otherwise.
function linkWithheldNote(r) {
  var l = linkOf(r);
  if (!l || l.kind !== 'wifi' || !l.withheld.length) return '';
  return 'Windows מוסר את דור ה-Wi-Fi ואת התדר רק לתוכנות שמותר להן לדעת את המיקום. ' +
    'מי שרוצה אותם בבדיקה הבאה יכול להפעיל את "גישה למיקום" לאפליקציות שולחן עבודה ' +
    'בהגדרות › פרטיות ואבטחה › מיקום.';
}

// The insight when the traffic goes through a VPN, or null. Every figure
// on the page was measured through it: its server, not the line, may be
// what limits them.
function vpnInsight(r) {
  // Whatever kind of link is under it.
  if (!flag(obj(obj(r).link).vpn)) return null;
  return 'התעבורה של המחשב עוברת דרך VPN, ולכן כל התוצאות כאן הן של הדרך דרכו: המהירות וזמן התגובה ' +
    'תלויים גם בשרת ה-VPN ובמרחק אליו, ולא רק בקו. כדי לבדוק את הקו עצמו כדאי לנתק את ה-VPN ולהריץ את הבדיקה שוב; ' +
    'אם הקו מהיר בלעדיו, אפשר לבחור שרת VPN קרוב יותר.';
}

// The insight when the computer's link limits the result, or null.
function linkInsight(r) {
  var l = linkOf(r);
  if (!l) return null;
  var down = obj(obj(r.bandwidth).down);
  var got = flag(down.ok) && isNum(down.mbps) ? down.mbps : null;
  if (l.kind === 'ethernet') {
    if (l.rx && l.rx <= LINK.wiredSlowMbps && got !== null && got >= LINK.wiredShare * l.rx) {
      return 'כבל הרשת או השקע עובדים ב-' + speedText(l.rx) + ' בלבד, והמהירות שנמדדה (' + f1(got) +
        ' Mbps) נעצרת שם – ייתכן שהקו מהיר יותר. כדאי לנסות כבל רשת אחר (Cat5e ומעלה) או שקע אחר בנתב.';
    }
    return null;
  }
  if (l.kind !== 'wifi') return null;
  var level = signalLevel(l);
  if (level === 'weak') {
    return 'האות האלחוטי (Wi-Fi) חלש' + (l.dbm !== null ? ' (\u2212' + Math.abs(l.dbm) + ' dBm)' : ' (' + l.pct + '%)') +
      ', ולכן הבדיקה מראה פחות ממה שהקו נותן. כדאי להתקרב לנתב, להרחיק מכשולים, או לחבר את המחשב בכבל רשת.';
  }
  if (l.rx && got !== null && got >= LINK.wifiShare * l.rx) {
    return 'החיבור האלחוטי (Wi-Fi) של המחשב מגביל את המהירות: הקישור לנתב הוא ' + speedText(l.rx) +
      ', ו-Wi-Fi מעביר בפועל כמחצית מזה – ' + f1(got) + ' Mbps שנמדדו הם כבר התקרה שלו. ' +
      (l.band === 2.4 ? 'כדאי לעבור לרשת 5 GHz של הנתב, ' : 'כדאי ') + 'להתקרב לנתב, או לחבר את המחשב בכבל רשת.';
  }
  if (l.band === 2.4 && l.rx && l.rx < LINK.lowRate24) {
    return 'המחשב מחובר ל-Wi-Fi בתדר 2.4 GHz בקצב נמוך (' + speedText(l.rx) + '). ' +
      'כדאי לעבור לרשת 5 GHz של הנתב אם יש כזו, או לחבר את המחשב בכבל רשת.';
  }
  return null;
}

// What TCP itself counted while the upload ran: the share of data the
// computer had to send again.
var LOSS = {
  // A clean line resends well under 0.2 % (the lab's clean lines: 0.0-0.2).
  // From half a percent one connection's rate falls well below the line's,
  // since TCP slows down at every loss, and another test's figure depends
  // mostly on how many connections it opens.
  retransPct: 0.5,
  // Unless the upload's round trip reached this many times the idle one:
  // then the queue before the line was full, and its own drops are TCP
  // finding the line's rate (a slow uplink with a short queue resent 10-30 %
  // with the round trip at 4-6 times the idle one), not a faulty line. A
  // queue shorter than the round trip fills too: 20/5 Mbit/s at 40 ms with a
  // 50 ms queue resent 0.8-1.1 % at 1.8-2.2 times. Lines that lose packets
  // on the way keep their queue short: 1.1-1.2 times at 1 % loss.
  fullQueueTimes: 1.5
};

// The insight when the line loses packets, or null.
function lossInsight(r) {
  r = obj(r);
  var up = obj(obj(r.tcp).up);
  if (!isNum(up.retrans_pct) || up.retrans_pct < LOSS.retransPct) return null;
  var lat = obj(r.latency);
  if (isNum(up.rtt_ms) && flag(lat.ok) && isNum(lat.median_ms) && lat.median_ms > 0 &&
      up.rtt_ms >= LOSS.fullQueueTimes * lat.median_ms) return null;
  var l = linkOf(r);
  var cause;
  if (l && l.kind === 'wifi' && signalLevel(l) === 'weak') {
    cause = 'האות האלחוטי (Wi-Fi) של המחשב חלש, וזו סיבה נפוצה לכך: כדאי להתקרב לנתב או לחבר את המחשב בכבל רשת.';
  } else if (l && l.kind === 'wifi') {
    cause = 'המחשב מחובר ב-Wi-Fi, ואות חלש או הפרעות הם סיבה נפוצה לכך: כדאי לבדוק שוב קרוב לנתב או בכבל רשת.';
  } else if (l && l.kind === 'ethernet') {
    cause = 'המחשב מחובר בכבל רשת, וכבל או שקע פגומים הם סיבה נפוצה לכך: כדאי לנסות כבל אחר או שקע אחר בנתב.';
  } else {
    cause = 'סיבה נפוצה לכך היא אות Wi-Fi חלש או כבל רשת פגום.';
  }
  return 'הקו מאבד חבילות: ' + f1(up.retrans_pct) + '% מהנתונים שהמחשב שלח בבדיקת ההעלאה נשלחו שוב. ' +
    'הורדה אחת בחיבור אחד מקבלת בקו כזה פחות מהמהירויות שלמעלה, ובדיקות מהירות שפותחות חיבורים רבים יראו יותר. ' +
    cause;
}

// The computer's own share of the result (the record's `computer`): when
// the computer, not the line, set the download's figure.
var COMPUTER = {
  // The download against what the computer could receive and decrypt over
  // loopback just after it. The loopback figure leaves out the line's own
  // work (the network card, the HTTP client, the streams' other threads), so
  // a download that comes this close had no room left: on the lab's
  // 1000 Mbit/s line a quarter of one core gave 0.8-1.0 of its ceiling, an
  // unconfined run 0.1.
  ceilingShare: 0.7,
  // Every processor busy for most of a window (percent): something else
  // on the computer took them, and the streams waited for their turn.
  busyPct: 90,
  // The loopback transfer's two threads each want a processor: a program
  // given less than this share of one (percent) had a quota or a busy slow
  // computer; with a processor to spare it gets more (the lab's unconfined
  // runs: 119-139, 95-98 while its 15 processors were 99 % busy).
  lessThanOneCpuPct: 90,
  // ... and a download that took this share of what the program was given
  // then was held by it. The transfer is short, and a quota refills at the
  // start of each period, so it may read high: under a quarter core the
  // download took 24.7-25 % of one processor and the transfer got 24.4-31.5 %.
  cpuTakenShare: 0.6
};

function computerWays(r) {
  var c = obj(obj(r).computer);
  return { c: c, down: obj(c.down), up: obj(c.up) };
}

// The insight when the computer itself held the download back, or null.
function computerInsight(r) {
  r = obj(r);
  var w = computerWays(r);
  var down = obj(obj(r.bandwidth).down);
  if (!flag(down.ok) || !isNum(down.mbps) || down.mbps <= 0) return null;
  var ceiling = isNum(w.c.ceiling_mbps) && w.c.ceiling_mbps > 0 ? w.c.ceiling_mbps : null;
  var near = ceiling !== null && down.mbps >= COMPUTER.ceilingShare * ceiling;
  var given = w.c.ceiling_cpu_pct;
  var held = isNum(given) && given > 0 && given < COMPUTER.lessThanOneCpuPct && isNum(w.down.process_pct) &&
    w.down.process_pct >= COMPUTER.cpuTakenShare * given;
  var busy = [w.down.system_pct, w.up.system_pct].filter(function (p) { return isNum(p) && p > COMPUTER.busyPct; });
  if (!near && !held && !busy.length) return null;
  var why;
  if (near) {
    why = 'ההורדה הגיעה ל-' + Math.round(100 * down.mbps / ceiling) + '% ממה שהמחשב מסוגל לקלוט ולפענח כרגע (כ-' +
      Math.round(ceiling) + ' Mbps, נמדד במחשב עצמו מיד אחרי הבדיקה)';
  } else if (held) {
    why = 'התוכנה קיבלה מהמחשב רק כ-' + Math.round(given) + '% ממעבד אחד, והבדיקה ניצלה את כולם';
  } else {
    why = 'המעבד של המחשב היה עסוק ב-' + Math.round(Math.max.apply(null, busy)) + '% בזמן הבדיקה';
  }
  return 'ייתכן שהמחשב, לא הקו, קבע את מהירות ההורדה: ' + why + '. ' +
    'הקו עשוי לתת יותר. כדאי לסגור תוכנות כבדות (וגם סריקה של האנטי-וירוס), לחבר את המחשב בכבל רשת, ' +
    'או לבדוק שוב ממחשב אחר.';
}

// The insight when something else on the computer used the line during the
// test, or null: the interface carried clearly more than the program's own
// streams (the program decides "clearly", see speed/computer.h).
function otherTrafficInsight(r) {
  var w = computerWays(r);
  var parts = [];
  if (isNum(w.down.other_mbps) && w.down.other_mbps > 0) {
    parts.push('כ-' + Math.round(w.down.other_mbps) + ' Mbps בזמן בדיקת ההורדה');
  }
  if (isNum(w.up.other_mbps) && w.up.other_mbps > 0) {
    parts.push('כ-' + Math.round(w.up.other_mbps) + ' Mbps בזמן בדיקת ההעלאה');
  }
  if (!parts.length) return null;
  return 'תוכנה אחרת במחשב השתמשה בקו בזמן הבדיקה: כרטיס הרשת העביר ' + parts.join(' ו-') +
    ' מעבר למה שהבדיקה עצמה העבירה, ולכן המהירויות שלמעלה נמוכות ממה שהקו נותן. ' +
    'עדכון שמוריד, סנכרון של תיקיית ענן או וידאו שמתנגן הם סיבות נפוצות: כדאי לעצור אותם ולבדוק שוב.';
}

function words(s) { return str(s).toLowerCase().split(/[^a-z0-9]+/).filter(Boolean); }
// The classes before 'wired' name the kind of line; 'wired' only says it
// is not cellular, so a caller asks for the precise ones first.
function classify(ws, precise) {
  for (var i = 0; i < CLASSES.length; i++) {
    if (precise && CLASSES[i][1] === 'wired') break;
    for (var j = 0; j < ws.length; j++) {
      if (CLASSES[i][0].indexOf(ws[j]) >= 0) return CLASSES[i][1];
    }
  }
  return '';
}
function asnOf(net) {
  var a = net.asn;
  return isNum(a) && a > 0 ? Math.floor(a) : 0;
}
function ispOf(asn) { return asn && Object.prototype.hasOwnProperty.call(ISPS, asn) ? ISPS[asn] : null; }

function lineInfo(r) {
  r = obj(r);
  var net = obj(r.net), filter = obj(obj(r.env).filter);
  var ip = str(net.ip), ip4 = str(net.ip4), org = str(net.org), ptr = str(net.ptr);
  var country = str(net.country), local = str(net.local), carrier = str(net.carrier);
  var nfIsp = str(net.netfree_isp), netfree = flag(net.netfree);
  var asn = asnOf(net), entry = ispOf(asn);
  var li = {
    ip: ip4 || ip, ip6: ip4 && ip4 !== ip ? ip : '',
    isp: '', ispSub: '', conn: '', connSub: '', filter: '', filterSub: '',
    filtered: false, kind: ''
  };

  var fname = '', fsub = '';
  var detected = flag(filter.detected), certName = detected ? str(filter.name) : '';
  var untrusted = detected || r.mode === 'web' ? null : untrustedFilter(r);
  if (detected) {
    fname = certName || 'סינון מפענח (לא מזוהה)';
    fsub = 'לפי תעודות האבטחה בקו';
  } else if (untrusted) {
    certName = untrusted.name;
    fname = certName || 'סינון מפענח (לא מזוהה)';
    fsub = 'תעודת הסינון לא מותקנת במחשב הזה';
  }
  if (netfree && (!fname || !certName)) {
    fname = 'נטפרי';
    fsub = 'לפי כתובת פנימית של נטפרי';
  }
  if (!fname || (!certName && !netfree)) {
    // Whole words, as for the kind of line: "Alternative" holds "nativ".
    var hay = words(org).concat(words(ptr));
    for (var i = 0; i < FILTER_WORDS.length; i++) {
      if (hay.indexOf(FILTER_WORDS[i][0]) >= 0) {
        fname = FILTER_WORDS[i][1];
        fsub = 'לפי כתובת ה-IP';
        break;
      }
    }
  }
  li.filtered = fname !== '';
  li.filter = fname || 'לא זוהה';
  li.filterSub = fname ? fsub
    : r.mode === 'web' ? 'מהדפדפן מזהים רק חלק מהסינונים' : 'ייתכן קו פתוח או סינון שלא מחליף תעודות';

  var raw = org && asn ? org + ' · AS' + asn : org || (asn ? 'AS' + asn : '');
  if (entry) {
    li.isp = entry.name; li.ispSub = raw;
  } else if (!ip) {
    li.isp = 'לא זוהה'; li.ispSub = 'לא התקבלה כתובת IP';
  } else if (country && country !== 'IL') {
    li.isp = org || 'לא מזוהה';
    li.ispSub = 'כתובת מחוץ לישראל (' + country + '): ייתכן VPN או שרת סינון';
  } else if (li.filtered) {
    li.isp = 'ספק לא מזוהה'; li.ispSub = raw;
  } else {
    li.isp = org || 'לא מזוהה'; li.ispSub = asn ? 'AS' + asn : '';
  }
  if (carrier && local === 'cellular') {
    li.ispSub = 'רשת סלולרית: ' + carrier + (li.ispSub ? ' · ' + li.ispSub : '');
  }
  if (nfIsp) li.ispSub = 'לפי נטפרי: ' + nfIsp + (li.ispSub ? ' · ' + li.ispSub : '');

  // A precise word in any text beats a plain "broadband" in another: a
  // range registered as broadband says nothing against "ftth" in the name.
  var whoisWords = words(net.whois), ptrWords = words(ptr), src = '';
  var cls = classify(whoisWords, true);
  if (cls) {
    src = 'לפי רישום טווח הכתובות';
  } else if ((cls = classify(ptrWords, true))) {
    src = 'לפי רישום כתובת ה-IP';
  } else if (words(org).some(function (w) { return CELL.indexOf(w) >= 0; })) {
    cls = 'cell'; src = 'הספק הוא ספק סלולרי';
  } else if (entry && (entry.kind === 'cell' || entry.kind === 'fiber')) {
    cls = entry.kind;
    src = cls === 'cell' ? 'הספק הוא ספק סלולרי' : 'הספק הוא ספק סיבים';
  } else if (classify(whoisWords) || classify(ptrWords) || (entry && entry.kind === 'wired')) {
    cls = 'wired';
  }
  var up = obj(obj(r.bandwidth).up);
  if (local === 'cellular') {
    li.conn = 'סלולרי'; li.connSub = 'המכשיר מחובר ישירות לרשת סלולרית';
  } else if (cls === 'cell') {
    li.conn = 'סלולרי'; li.connSub = src;
  } else if (cls === 'fiber') {
    li.conn = 'קווי: סיבים אופטיים'; li.connSub = src;
  } else if (cls === 'dsl') {
    li.conn = 'קווי: DSL (קו טלפון)'; li.connSub = src;
  } else if (cls === 'cable') {
    li.conn = 'קווי: כבלים'; li.connSub = src;
  } else if (cls === 'wired' && flag(up.ok) && n(up.mbps) >= 50) {
    li.conn = 'קווי: כנראה סיבים'; li.connSub = 'לפי מהירות ההעלאה';
  } else if (cls === 'wired') {
    li.conn = 'קווי'; li.connSub = 'סיבים, כבלים או DSL: לא ניתן לדעת מהכתובת';
  } else if (entry && entry.kind === 'mixed') {
    li.conn = 'לא ניתן לקבוע'; li.connSub = 'הספק נותן גם קווי וגם סלולרי';
  } else {
    li.conn = 'לא ניתן לקבוע'; li.connSub = '';
  }
  li.kind = cls;
  var how = local === 'wifi' ? 'המכשיר מחובר ב-Wi-Fi' : local === 'ethernet' ? 'המחשב מחובר בכבל רשת' : '';
  if (how) li.connSub = li.connSub ? li.connSub + ' · ' + how : how;
  return li;
}

function hasNet(r) { return obj(r).net !== null && typeof obj(r).net === 'object' && !Array.isArray(obj(r).net); }

function lineCard(r) {
  if (!hasNet(r)) return '';
  var li = lineInfo(r);
  function cell(label, value, sub, isLtr) {
    var v = esc(value) || DASH;
    return '<div class="qv-cell"><div class="qv-small">' + label + '</div>' +
      '<div class="qv-val">' + (isLtr ? nameOf(v) : v) + '</div>' +
      (sub ? '<div class="qv-sub">' + sub + '</div>' : '') + '</div>';
  }
  var v6 = ipv6Info(r);
  return '<section class="qv-card qv-line"><h2>החיבור שלך</h2><div class="qv-cells' + (v6 ? ' qv-cells-5' : '') + '">' +
    cell('ספק תקשורת', li.isp, figs(li.ispSub)) +
    cell('סוג חיבור', li.conn, figs(li.connSub)) +
    cell('סינון', li.filter, figs(li.filterSub)) +
    cell('כתובת IP', li.ip || 'לא זוהתה', li.ip6 ? ltr('IPv6: ' + nameOf(esc(li.ip6))) : '', !!li.ip) +
    (v6 ? cell('IPv6', v6.text, figs(v6.sub)) : '') +
    '</div>' + linkParagraph(r) + dnsParagraph(r) + '<p class="qv-note">הזיהוי הוא הערכה לפי כתובת ה-IP ומאגרי מידע ציבוריים. ' +
    'משווקים וסינונים פועלים לעיתים על תשתית של ספק אחר, ואז יוצג כאן שם אותו ספק.</p></section>';
}

function dnsParagraph(r) {
  var line = dnsLine(r);
  if (!line) return '';
  // A Hebrew line that starts with a Latin label: its direction is the
  // page's, not the first letter's, so the label reads first, at the right,
  // and each figure and address keeps its order inside it. The
  // interception note stands on its own line.
  var note = dnsFigures(r).intercepted
    ? '<p class="qv-dns" dir="rtl">שאלות DNS שנשלחו לשרתים ציבוריים נענו בדרך על ידי שרת אחר (למשל של הספק או של סינון).</p>'
    : '';
  return '<p class="qv-dns" dir="rtl">' + figs(line) + '</p>' + note;
}

// Each part keeps its own direction, so a Latin figure beside Hebrew words
// is never reordered.
function linkParagraph(r) {
  var parts = linkParts(r);
  if (!parts.length) return '';
  var note = linkWithheldNote(r);
  return '<p class="qv-link">' + parts.map(function (p) { return '<bdi>' + figs(p) + '</bdi>'; }).join(' · ') + '</p>' +
    (note ? '<p class="qv-note">' + figs(note) + '</p>' : '');
}
