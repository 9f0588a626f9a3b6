// The report page's module: scores the embedded result record, words what it
// means, guesses the kind of line and renders the report with its actions.
// Everything above the rendering is a pure function of the record, so other
// hosts (and the tests) can load this file as a module without a page; only
// render() and the button handlers touch the document.
var QV = (function () {
  'use strict';

  // Shown in the header band and the footer; the console banner of the
  // program carries the same telephone number.
  var MAKER = { name: 'Tarsik מחשבים', phone: '03-5551234' };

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
  var DIM = '#888';
  var DASH = '–';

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

  // The record comes from outside (this program, the app or the browser
  // variant, possibly an older version): every read tolerates a missing
  // part or a value of the wrong type instead of throwing.
  function obj(x) { return x !== null && typeof x === 'object' && !Array.isArray(x) ? x : {}; }
  function list(x) { return Array.isArray(x) ? x.filter(function (e) { return e !== null && typeof e === 'object'; }) : []; }
  function flag(x) { return x === true; }
  function isNum(x) { return typeof x === 'number' && isFinite(x); }
  function n(x) { return isNum(x) ? x : 0; }
  function str(x) { return typeof x === 'string' ? x : isNum(x) ? String(x) : ''; }
  function okOf(e) { return flag(e.ok); }

  function clamp(x) { return x < 0 ? 0 : x > 100 ? 100 : x; }
  function hi(x, lo, top) {
    if (!(x > 0)) return 0;
    return clamp(100 * Math.log(x / lo) / Math.log(top / lo));
  }
  function lo(t, best, worst) {
    return clamp(100 * Math.log(worst / Math.max(n(t), 0.001)) / Math.log(worst / best));
  }
  function sum(a) { var s = 0; for (var i = 0; i < a.length; i++) s += a[i]; return s; }
  function mean(a) { return a.length ? sum(a) / a.length : 0; }
  function sorted(a) { return a.slice().sort(function (x, y) { return x - y; }); }
  function median(a) {
    if (!a.length) return 0;
    var b = sorted(a), m = b.length >> 1;
    return b.length % 2 ? b[m] : (b[m - 1] + b[m]) / 2;
  }
  function tailWeighted(a, part) {
    if (!a.length) return 0;
    var b = sorted(a), k = Math.max(1, Math.ceil(b.length / part));
    return 0.65 * mean(b) + 0.35 * mean(b.slice(0, k));
  }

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

  function f1(v) {
    v = n(v);
    return String(v >= 100 ? Math.round(v) : Math.round(v * 10) / 10);
  }
  function secs(ms) { return (Math.round(n(ms) / 10) / 100).toFixed(2); }
  function num(v) { return isNum(v) ? String(Math.round(v)) : DASH; }

  function compute(r) {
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

    var wsum = 0, vsum = 0;
    Object.keys(WEIGHTS).forEach(function (k) {
      if (k in c) { wsum += WEIGHTS[k]; vsum += WEIGHTS[k] * c[k]; }
    });
    var t = wsum ? vsum / wsum : 0;
    var use = ['real', 'il', 'world'].filter(function (k) { return k in c; })
      .map(function (k) { return c[k]; });
    // A fast speed test cannot hide slow real use.
    if (use.length) t = 0.7 * t + 0.3 * Math.min.apply(null, use);
    var total = Math.round(t);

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
  function reachAdvice(r) {
    var x = obj(obj(r).reach), v = reachVerdict(r);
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
        'למשל ' + ltr('1.1.1.1') + ' או ' + ltr('8.8.8.8') + '.';
    }
    if (v === 'portal') {
      var host = str(x.portal_host);
      return 'פתחו דף אינטרנט כלשהו בדפדפן והתחברו לרשת' + (host ? ' ב-' + ltr(esc(host)) : ' בדף הכניסה שייפתח') +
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
      '<div class="qv-reach-body"><h2>' + esc(t.title) + '</h2><p>' + esc(reachWhat(r)) + '</p>' +
      '<p class="qv-reach-do"><b>מה לעשות:</b> ' + reachAdvice(r) + '</p></div></section>';
  }

  // Why the sites that did not open failed, by the record's error label.
  var CAUSES = [
    ['dns', 'השם לא נמצא'],
    ['timeout', 'לא ענו בזמן'],
    ['tls-cert', 'תעודת האבטחה לא מהימנה'],
    ['conn', 'החיבור נדחה או נותק'],
    ['other', 'תקלה אחרת']
  ];
  function causeOf(err) {
    err = str(err);
    if (err === 'dns' || err === 'timeout' || err === 'tls-cert') return err;
    if (err === 'refused' || err === 'reset') return 'conn';
    return 'other';
  }
  function failedByCause(sites) {
    return CAUSES.map(function (c) {
      return { cause: c[0], label: c[1], sites: sites.filter(function (s) { return causeOf(s.err) === c[0]; }) };
    }).filter(function (g) { return g.sites.length > 0; });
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
    // Windows' signal quality (0-100) maps -100..-50 dBm onto 0..100, so 40 %
    // is -80 dBm and 70 % is -65 dBm.
    strongPct: 70, weakPct: 40,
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
      band: l.band_ghz === 2.4 || l.band_ghz === 5 || l.band_ghz === 6 ? l.band_ghz : null
    };
  }

  // "strong", "fair" or "weak"; null when neither figure is known.
  function signalLevel(l) {
    if (l.dbm !== null) return l.dbm > LINK.strongDbm ? 'strong' : l.dbm > LINK.weakDbm ? 'fair' : 'weak';
    if (l.pct !== null) return l.pct >= LINK.strongPct ? 'strong' : l.pct > LINK.weakPct ? 'fair' : 'weak';
    return null;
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
      if (b > 1.6 * a && b - a > 300) {
        add('warn', 'אתרים בחו"ל נפתחים לאט משמעותית מאתרים בארץ (' + secs(b) + ' מול ' + secs(a) + ' שניות).');
      } else if (a > 1.6 * b && a - b > 300) {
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

    var slow = sites.filter(function (s) { return okOf(s) && !flag(s.blocked) && n(s.total_ms) > 3000; });
    if (slow.length) add('warn', 'אתרים איטיים במיוחד: ' + names(slow) + '.');
    var failed = sites.filter(function (s) { return !okOf(s) && !flag(s.blocked) && !flag(s.skipped); });
    if (failed.length && hasReach(r)) {
      failedByCause(failed).forEach(function (g) {
        add('bad', 'לא נפתחו – ' + g.label + ' (' + g.sites.length + '): ' + names(g.sites) + '.');
      });
    } else if (failed.length) {
      add('bad', 'לא נפתחו בזמן: ' + names(failed) + '.');
    }
    var blocked = sites.filter(function (s) { return flag(s.blocked); })
      .concat(dls.filter(function (d) { return flag(d.blocked); }));
    if (blocked.length) add('info', 'נחסמו ע"י הסינון (לא נכללו בציון): ' + names(blocked) + '.');
    var dlFailed = dls.filter(function (d) { return !okOf(d) && !flag(d.blocked); });
    if (dlFailed.length) add('bad', 'הורדות שנכשלו: ' + names(dlFailed) + '.');

    var slowDns = dnsInsight(r, flag(filter.detected) || flag(obj(r.net).netfree) || !!untrusted ||
      lineInfo(r).filtered);
    if (slowDns) add('warn', slowDns);

    var linkLimit = linkInsight(r);
    if (linkLimit) add('warn', linkLimit);

    if (!flag(bwDown.ok) && !down) {
      add('warn', 'בדיקת רוחב הפס הגולמי נכשלה (ייתכן ששרת הבדיקה חסום) – הציון חושב בלעדיה.');
    }
    return out;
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

  function esc(s) {
    if (s === null || s === undefined) return '';
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function ltr(s) { return '<span dir="ltr">' + s + '</span>'; }
  // A figure with its Latin unit inside Hebrew text would otherwise be shown
  // unit first, so a figure that follows Hebrew is set left to right. The
  // punctuation after it stays outside ("1.50," keeps its comma where it was
  // written), and digits that belong to a word or follow Latin text ("יד2",
  // "Office365", "Windows 11") are left to the browser, which already keeps
  // them in order. Takes plain text, returns HTML.
  var FIGURE = /\d+(?:[.,]\d+)*(?: (?:Mbps|MB|ms)\b)?/g;
  var LETTER = /[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF\u0590-\u05FF\u0600-\u06FF]/;
  var LATIN = /[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF]/;
  function figs(text) {
    text = str(text);
    var out = '', last = 0, m;
    FIGURE.lastIndex = 0;
    while ((m = FIGURE.exec(text))) {
      var at = m.index, end = at + m[0].length;
      var glued = LETTER.test(text.charAt(at - 1)) || LETTER.test(text.charAt(end));
      var strong = '';
      for (var i = at - 1; i >= 0 && !strong; i--) if (LETTER.test(text.charAt(i))) strong = text.charAt(i);
      if (glued || LATIN.test(strong)) continue;
      out += esc(text.slice(last, at)) + ltr(esc(m[0]));
      last = end;
    }
    return out + esc(text.slice(last));
  }

  function hasNet(r) { return obj(r).net !== null && typeof obj(r).net === 'object' && !Array.isArray(obj(r).net); }

  function lineCard(r) {
    if (!hasNet(r)) return '';
    var li = lineInfo(r);
    function cell(label, value, sub, isLtr) {
      var v = esc(value) || DASH;
      return '<div class="qv-cell"><div class="qv-small">' + label + '</div>' +
        '<div class="qv-val">' + (isLtr ? ltr(v) : v) + '</div>' +
        (sub ? '<div class="qv-sub">' + sub + '</div>' : '') + '</div>';
    }
    var v6 = ipv6Info(r);
    return '<section class="qv-card qv-line"><h2>החיבור שלך</h2><div class="qv-cells' + (v6 ? ' qv-cells-5' : '') + '">' +
      cell('ספק תקשורת', li.isp, esc(li.ispSub)) +
      cell('סוג חיבור', li.conn, esc(li.connSub)) +
      cell('סינון', li.filter, esc(li.filterSub)) +
      cell('כתובת IP', li.ip || 'לא זוהתה', li.ip6 ? ltr('IPv6: ' + esc(li.ip6)) : '', !!li.ip) +
      (v6 ? cell('IPv6', v6.text, figs(v6.sub)) : '') +
      '</div>' + linkParagraph(r) + dnsParagraph(r) + '<p class="qv-note">הזיהוי הוא הערכה לפי כתובת ה-IP ומאגרי מידע ציבוריים. ' +
      'משווקים וסינונים פועלים לעיתים על תשתית של ספק אחר, ואז יוצג כאן שם אותו ספק.</p></section>';
  }

  function dnsParagraph(r) {
    var line = dnsLine(r);
    if (!line) return '';
    // The line starts in Latin ("DNS: 14 ms"), so it reads left to right;
    // the interception note is Hebrew and stands on its own line.
    var note = dnsFigures(r).intercepted
      ? '<p class="qv-dns">שאלות DNS שנשלחו לשרתים ציבוריים נענו בדרך על ידי שרת אחר (למשל של הספק או של סינון).</p>'
      : '';
    return '<p class="qv-dns" dir="auto">' + esc(line) + '</p>' + note;
  }

  // Each part keeps its own direction, so a Latin figure beside Hebrew words
  // is never reordered.
  function linkParagraph(r) {
    var parts = linkParts(r);
    if (!parts.length) return '';
    return '<p class="qv-link">' + parts.map(function (p) { return '<bdi>' + esc(p) + '</bdi>'; }).join(' · ') + '</p>';
  }

  var C = Math.PI * 86;
  function gauge(score, color) {
    var arc = 'M14 104 A86 86 0 0 1 186 104';
    return '<svg class="qv-gauge-svg" viewBox="0 0 200 118" role="img" aria-label="ציון ' + score + ' מתוך 100">' +
      '<path d="' + arc + '" fill="none" stroke="#e6e9ef" stroke-width="16" stroke-linecap="round"/>' +
      '<path class="qv-gauge-val" d="' + arc + '" fill="none" stroke="' + color +
      '" stroke-width="16" stroke-linecap="round" stroke-dasharray="' + C.toFixed(1) +
      '" stroke-dashoffset="' + (C * (1 - score / 100)).toFixed(1) + '"/>' +
      '<text class="qv-gauge-num" x="100" y="92" text-anchor="middle" fill="' + color + '">' + score + '</text>' +
      '<text class="qv-gauge-of" x="100" y="112" text-anchor="middle" fill="#7b8496">מתוך 100</text></svg>';
  }

  // How an error label is shown: 'words' for the program's own TLS texts
  // ("tls: ..."), which read from their start; 'tail' for other long labels,
  // the last bytes of a library's text; '' for a short label.
  function errForm(err) {
    if (/^tls: /.test(err)) return 'words';
    return err.length > 16 ? 'tail' : '';
  }

  function tag(kind, text) { return '<span class="qv-tag qv-tag-' + kind + '">' + text + '</span>'; }
  function statusCell(e) {
    if (flag(e.blocked)) return tag('info', 'נחסם בסינון');
    if (flag(e.skipped)) return tag('info', 'לא נמדד בדפדפן');
    if (!okOf(e)) {
      var err = str(e.err);
      // A long label is cut short by the stylesheet; the cell keeps the whole
      // text for copying and shows it on hover. The program's own words wrap
      // within the column; a library's text cut to its tail keeps its end in
      // view, where the words that say why are.
      var form = errForm(err);
      if (form === 'tail') {
        return tag('bad', 'נכשל') + ' (<span class="qv-err qv-err-tail" dir="rtl" title="' + esc(err) + '"><bdi dir="ltr">' +
          esc(err) + '</bdi></span>)';
      }
      return tag('bad', 'נכשל') + (err ? ' (<span class="qv-err' + (form === 'words' ? ' qv-err-words' : '') +
        '" dir="ltr" title="' + esc(err) + '">' + esc(err) + '</span>)' : '');
    }
    return tag('good', 'תקין');
  }

  // The hint is shown (by scrollHints) only while the table is wider than its card.
  function table(caption, head, rows) {
    return '<div class="qv-tbl"><p class="qv-swipe">הטבלה רחבה מהמסך: גוללים אותה הצידה</p>' +
      '<div class="qv-scroll" tabindex="0" role="region" aria-label="' + caption + '"><table>' +
      '<thead><tr>' + head.map(function (h) { return '<th scope="col">' + h + '</th>'; }).join('') + '</tr></thead>' +
      '<tbody>' + rows.map(function (r) {
        return '<tr>' + r.map(function (c) { return '<td>' + c + '</td>'; }).join('') + '</tr>';
      }).join('') + '</tbody></table></div></div>';
  }
  function kv(rows) {
    return '<table class="kv"><tbody>' + rows.map(function (r) {
      return '<tr><th scope="row">' + r[0] + '</th><td>' + r[1] + '</td></tr>';
    }).join('') + '</tbody></table>';
  }
  function painted(text, color) { return '<b style="color:' + color + '">' + text + '</b>'; }
  function dimmed(text) { return '<span style="color:' + DIM + '">' + text + '</span>'; }

  function sitesTable(r, g, web) {
    var sites = list(obj(r).sites).filter(function (s) { return s.group === g; });
    if (!sites.length) return '';
    var head = ['אתר', 'מצב'];
    if (!web) head = head.concat(['DNS', 'חיבור', 'הצפנה', 'בייט ראשון']);
    head.push(web ? 'זמן תגובה' : 'הדף הגיע');
    var rows = sites.map(function (s) {
      var row = [esc(str(s.name)), statusCell(s)];
      if (!web) row = row.concat([num(s.dns_ms), num(s.tcp_ms), num(s.tls_ms), num(s.ttfb_ms)]);
      var t = okOf(s) ? num(s.total_ms) : DASH;
      row.push(okOf(s) && !flag(s.blocked) ? painted(t, colorOf(siteTime(s))) : painted(t, DIM));
      return row;
    });
    return table(g === 'il' ? 'אתרים ישראליים' : 'אתרים בינלאומיים', head, rows) +
      '<p class="qv-note">כל הזמנים באלפיות שנייה.</p>';
  }

  function downloadsTable(r) {
    var rows = list(obj(r).downloads).map(function (d) {
      var bytes = n(d.bytes);
      return [
        esc(str(d.name)),
        statusCell(d),
        okOf(d) ? painted(f1(d.mbps), colorOf(dlRate(d))) : dimmed(DASH),
        num(d.ttfb_ms),
        bytes ? ltr(f1(bytes / 1048576) + ' MB') : DASH
      ];
    });
    return table('הורדות אמיתיות', ['קובץ', 'מצב', 'Mbps', 'בייט ראשון (ms)', 'הורד'], rows);
  }

  function asIs(v) { return isNum(v) ? String(v) : DASH; }

  function startedDate(v) {
    if (typeof v !== 'string' ||
        !/^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?([Zz]|[+-]\d{2}:\d{2})$/.test(v)) return null;
    var d = new Date(v);
    return isNaN(d.getTime()) ? null : d;
  }
  function startedText(v) {
    var d = startedDate(v);
    if (!d) return '';
    return d.toLocaleDateString('he-IL') + ' ' +
      d.toLocaleTimeString('he-IL', { hour: '2-digit', minute: '2-digit' });
  }

  function modeText(mode) {
    if (mode === 'web') return 'דף אינטרנט (מדידה מקורבת)';
    if (mode === 'android') return 'אפליקציית אנדרואיד (מדידה מלאה)';
    return 'תוכנה (מדידה מלאה)';
  }

  function details(r, sc) {
    var web = r.mode === 'web', android = r.mode === 'android';
    var bw = obj(r.bandwidth), down = obj(bw.down), up = obj(bw.up), lat = obj(r.latency);
    var info = sc.info, lok = flag(lat.ok);
    var perf = [
      ['הורדה גולמית', flag(down.ok) ? ltr(f1(down.mbps) + ' Mbps') + ' (' + num(down.streams) + ' ערוצים במקביל)' : 'נכשל'],
      ['העלאה גולמית', flag(up.ok) ? ltr(f1(up.mbps) + ' Mbps') : 'נכשל'],
      ['זמן תגובה (חציון)', lok ? ltr(asIs(lat.median_ms) + ' ms') : 'נכשל'],
      ['תנודות (Jitter)', lok ? ltr(asIs(lat.jitter_ms) + ' ms') : DASH],
      ['בקשות שאבדו', lok ? asIs(lat.lost) : DASH],
      ['שיעור הצלחה כולל', Math.round(info.successRate * 100) + '%']
    ];
    if ('ratio' in info) perf.push(['ניצול הקו בפועל', Math.round(info.ratio * 100) + '%']);

    var env = obj(r.env), filter = obj(env.filter), net = obj(r.net);
    var envRows = [
      ['מועד', esc(startedText(r.started))],
      ['משך הבדיקה', asIs(r.duration_s) + ' שניות'],
      ['סוג בדיקה', modeText(r.mode)]
    ];
    if (!web) {
      var fname = str(filter.name);
      envRows.push(['סינון מפענח', flag(filter.detected) ? 'זוהה' + (fname ? ' – ' + esc(fname) : '') : 'לא זוהה']);
      if (str(filter.issuer)) envRows.push(['מנפיק התעודות', ltr(esc(str(filter.issuer)))]);
      if (str(env.proxy)) envRows.push(['פרוקסי', ltr(esc(str(env.proxy)))]);
      if (!android && str(env.host)) envRows.push(['מחשב', ltr(esc(str(env.host)))]);
    }
    var ip = str(net.ip), ip4 = str(net.ip4), org = str(net.org), asn = asnOf(net);
    if (ip) {
      envRows.push(['כתובת IP', ltr(esc(ip4 || ip))]);
      if (ip4 && ip4 !== ip) envRows.push(['כתובת IPv6', ltr(esc(ip))]);
      if (org || asn) envRows.push(['רשת (ASN)', '<span dir="auto">' + (asn ? 'AS' + asn + ' ' : '') + esc(org) + '</span>']);
      if (str(net.whois)) envRows.push(['רישום טווח הכתובות', '<span dir="auto">' + esc(str(net.whois)) + '</span>']);
      if (str(net.ptr)) envRows.push(['רישום הכתובת (PTR)', ltr(esc(str(net.ptr)))]);
    }
    envRows.push(['גרסה', esc(str(r.version))]);

    return '<details class="qv-card qv-details"><summary>דוח מפורט</summary>' +
      '<h3>הורדות אמיתיות</h3>' + downloadsTable(r) +
      '<h3>אתרים ישראליים</h3>' + sitesTable(r, 'il', web) +
      '<h3>אתרים בינלאומיים</h3>' + sitesTable(r, 'world', web) +
      '<h3>רוחב פס ותגובתיות</h3>' + kv(perf) +
      '<h3>סביבת הבדיקה</h3>' + kv(envRows) +
      '</details>';
  }

  function hero(r, sc) {
    var bw = obj(r.bandwidth), down = obj(bw.down), up = obj(bw.up), lat = obj(r.latency), info = sc.info;
    function site(g) { return info[g] && info[g].median_ms ? secs(info[g].median_ms) : DASH; }
    var kpis = [
      ['הורדה גולמית', flag(down.ok) ? f1(down.mbps) : DASH, 'Mbps'],
      ['העלאה', flag(up.ok) ? f1(up.mbps) : DASH, 'Mbps'],
      ['הורדה אמיתית', info.realMedian ? f1(info.realMedian) : DASH, 'Mbps'],
      ['אתר בארץ', site('il'), 'שניות'],
      ['אתר בחו"ל', site('world'), 'שניות'],
      ['זמן תגובה', flag(lat.ok) ? num(n(lat.median_ms)) : DASH, 'ms']
    ];
    return '<section class="qv-card qv-hero"><div class="qv-gauge">' + gauge(sc.total, sc.grade.color) +
      '<div class="qv-grade" style="color:' + sc.grade.color + '">' + sc.grade.text + '</div></div>' +
      '<div class="qv-kpis">' + kpis.map(function (k) {
        return '<div class="kpi"><div class="kpi-l">' + k[0] + '</div><div class="kpi-v">' + ltr(k[1]) +
          ' <span class="kpi-u">' + k[2] + '</span></div></div>';
      }).join('') + '</div></section>';
  }

  function compsCard(sc) {
    return '<section class="qv-card qv-comps"><h2>ממה מורכב הציון</h2>' + sc.comps.map(function (c) {
      var v = c.score === null ? 0 : c.score;
      return '<div class="qv-comp" title="' + esc(c.hint) + '"><div class="qv-comp-h"><span>' + c.label +
        ' <small>' + c.weight + '%</small></span><span class="qv-comp-s">' +
        (c.score === null ? 'לא נמדד' : c.score) + '</span></div>' +
        '<div class="qv-bar"><i style="width:' + v + '%;background:' + colorOf(v) + '"></i></div>' +
        '<div class="qv-hint">' + esc(c.hint) + '</div></div>';
    }).join('') + '</section>';
  }

  function insightsCard(sc) {
    if (!sc.insights.length) return '';
    return '<section class="qv-card qv-ins"><h2>מה זה אומר</h2><ul>' + sc.insights.map(function (i) {
      return '<li class="qv-' + esc(i.t) + '">' + figs(i.s) + '</li>';
    }).join('') + '</ul></section>';
  }

  function actions(inApp) {
    function btn(id, cls, text) { return '<button type="button" id="' + id + '" class="' + cls + '">' + text + '</button>'; }
    return '<div class="qv-actions">' + (inApp
      ? btn('qv-share', 'qv-btn', 'שיתוף התוצאה') + btn('qv-copy', 'qv-btn qv-btn2', 'העתקת סיכום') +
        btn('qv-again', 'qv-btn qv-btn2', 'בדיקה חוזרת')
      : btn('qv-copy', 'qv-btn', 'העתקת סיכום') + btn('qv-print', 'qv-btn qv-btn2', 'הדפסה / PDF')) + '</div>';
  }

  function footer() {
    return '<footer class="qv-foot"><p>הציון משוקלל מבדיקות מול שרתים אמיתיים, ולכן הבדלים קטנים בין בדיקה לבדיקה הם צפויים.</p>' +
      '<p>' + esc(MAKER.name) + ' · <span dir="ltr">' + esc(MAKER.phone) + '</span></p></footer>';
  }

  function summaryText(r, sc) {
    r = obj(r);
    var bw = obj(r.bandwidth), down = obj(bw.down), up = obj(bw.up), lat = obj(r.latency), info = sc.info;
    var verdict = reachVerdict(r);
    var p = [verdict ? 'בדיקת אינטרנט Tarsik: לא חושב ציון – ' + REACH[verdict].title
      : 'ציון אינטרנט Tarsik: ' + sc.total + '/100 (' + sc.grade.text + ')'];
    if (flag(down.ok)) p.push('הורדה גולמית ' + f1(down.mbps) + ' Mbps');
    if (flag(up.ok)) p.push('העלאה ' + f1(up.mbps) + ' Mbps');
    if (info.realMedian) p.push('הורדות אמיתיות ' + f1(info.realMedian) + ' Mbps');
    if (info.il && info.il.median_ms) p.push('אתרים בארץ ' + secs(info.il.median_ms) + " שנ'");
    if (info.world && info.world.median_ms) p.push('אתרים בחו"ל ' + secs(info.world.median_ms) + " שנ'");
    if (flag(lat.ok)) p.push('תגובה ' + Math.round(n(lat.median_ms)) + 'ms');
    var lines = [];
    if (hasNet(r)) {
      var li = lineInfo(r);
      lines.push('ספק: ' + li.isp + ' | חיבור: ' + li.conn + ' | סינון: ' + li.filter + (li.ip ? ' | IP: ' + li.ip : ''));
    } else {
      var filter = obj(obj(r.env).filter);
      if (flag(filter.detected)) p.push('סינון: ' + (str(filter.name) || 'זוהה'));
    }
    lines.unshift(p.join(' | '));
    if (!verdict) lines.push('ציוני משנה: ' + sc.comps.filter(function (c) { return c.score !== null; })
      .map(function (c) { return c.label + ' ' + c.score; }).join(', '));
    return lines.join('\n');
  }

  function wire(root, r, sc) {
    var doc = root.ownerDocument, win = doc.defaultView || {};
    var nat = win.QVNative;
    function byId(id) { return root.querySelector('#' + id); }
    var copyBtn = byId('qv-copy'), timer = null;
    function confirmCopy() {
      copyBtn.textContent = 'הועתק ✓';
      if (timer) win.clearTimeout(timer);
      timer = win.setTimeout(function () { timer = null; copyBtn.textContent = 'העתקת סיכום'; }, 1800);
    }
    function fallback(text) {
      var ta = doc.createElement('textarea');
      ta.value = text;
      ta.setAttribute('readonly', '');
      ta.setAttribute('aria-hidden', 'true');
      // Off screen rather than display:none, which would make it unselectable.
      ta.style.cssText = 'position:fixed;top:0;left:-9999px;opacity:0';
      doc.body.appendChild(ta);
      try {
        ta.select();
        doc.execCommand('copy');
        confirmCopy();
      } catch (e) {
        // No confirmation: the user can still select the figures by hand.
      } finally {
        ta.parentNode.removeChild(ta);
      }
    }
    copyBtn.addEventListener('click', function () {
      var text = summaryText(r, sc);
      if (nat) {
        nat.copy(text);
        confirmCopy();
        return;
      }
      var clip = win.navigator && win.navigator.clipboard;
      if (clip && typeof clip.writeText === 'function') {
        var p;
        try { p = clip.writeText(text); } catch (e) { p = null; }
        if (p && typeof p.then === 'function') {
          p.then(confirmCopy, function () { fallback(text); });
          return;
        }
      }
      fallback(text);
    });
    if (nat) {
      byId('qv-share').addEventListener('click', function () { nat.share(summaryText(r, sc)); });
      byId('qv-again').addEventListener('click', function () { nat.restart(); });
    } else {
      byId('qv-print').addEventListener('click', function () {
        var d = root.querySelector('details');
        if (d) d.open = true;
        win.print();
      });
    }
    wirePrinting(root, win);
    wireScrollHints(root, win);
  }

  // Printing from the browser's own menu prints the detailed report too, as
  // the print button does; a block opened only for the paper closes again.
  function wirePrinting(root, win) {
    if (typeof win.addEventListener !== 'function') return;
    var d = root.querySelector('details'), openedForPrint = false;
    if (!d) return;
    win.addEventListener('beforeprint', function () {
      openedForPrint = !d.open;
      d.open = true;
    });
    win.addEventListener('afterprint', function () {
      if (openedForPrint) d.open = false;
      openedForPrint = false;
    });
  }

  // A table wider than its card scrolls sideways; on a phone nothing shows
  // that without the hint above it.
  function scrollHints(root) {
    var boxes = root.querySelectorAll('.qv-tbl');
    for (var i = 0; i < boxes.length; i++) {
      var sc = boxes[i].querySelector('.qv-scroll');
      var more = sc && sc.scrollWidth > sc.clientWidth + 1;
      if (more) boxes[i].classList.add('qv-more'); else boxes[i].classList.remove('qv-more');
    }
  }
  function wireScrollHints(root, win) {
    scrollHints(root);
    if (typeof win.addEventListener === 'function') win.addEventListener('resize', function () { scrollHints(root); });
    var d = root.querySelector('details');
    if (d) d.addEventListener('toggle', function () { scrollHints(root); });
  }

  // ---- Earlier tests on this computer -------------------------------------
  // The program embeds, in a JSON script element of its own, the earlier runs
  // of this computer (oldest first) as {"line": this run's line tag, "runs":
  // [...]}: of each run only its version, start time, line tag and the
  // figures the score reads. An older page has no such element, an older
  // program wrote a bare array of records, and a page written without history
  // holds [] or the bare placeholder: the last two mean no history, and the
  // report is then exactly what it was without it.
  var HISTORY_MAX = 20;
  var OTHER_LINE = 'קו אחר';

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
        (p.current ? 'בדיקה זו' : when) + (p.other ? ' <span class="qv-tag qv-hist-other">' + OTHER_LINE + '</span>' : ''),
        p.reach ? '<span class="qv-tag qv-hist-reach">' + esc(REACH[p.reach].label) + '</span>'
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
      '<p class="qv-note">' + (earlier === 1 ? 'בדיקה קודמת אחת' : earlier + ' בדיקות קודמות') +
      ' במחשב הזה, והבדיקה הזו בסוף. כל ציון מחושב באותה דרך כמו הציון שלמעלה.' +
      (others ? ' בדיקות שנעשו בקו אחר (ספק, מדינה או סוג חיבור אחרים) מסומנות "' + OTHER_LINE +
        '" ובנקודה חלולה, ואינן בקו המגמה.' : '') +
      (faults ? ' בדיקות שבהן הקו לא היה זמין (אין חיבור, אין אינטרנט, דף התחברות) מופיעות בטבלה עם הסיבה, ' +
        'ואינן בגרף ובהשוואה.' : '') + '</p>' +
      (measured.length >= 2 ? historyChart(measured) : '') + historyTable(pts) + '</section>';
  }

  // history: the earlier records of this computer (see readHistory), or nothing.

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
    'no answer': 'שרת הבדיקה לא ענה',
    'endpoint closes connections': 'שרת הבדיקה סוגר את החיבור אחרי כל תשובה'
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

  function responsivenessCard(r) {
    var vd = loadedVerdict(r), f = vd.figures, g = vd.grade;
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
      '<div class="qv-rsp-row"><div class="qv-rsp-grade"' + (g ? ' style="color:' + g.color + '"' : '') + '>' +
      ltr(g ? g.text : DASH) + '</div><div class="qv-rsp-cols">' +
      col('במנוחה', f.idle, null, 'ok', false) +
      col('בזמן הורדה', f.down, f.addedDown, f.downState, f.downStopped) +
      col('בזמן העלאה', f.up, f.addedUp, f.upState, f.upStopped) +
      '</div></div>' +
      (lines.length ? '<ul class="qv-rsp-ins">' + lines.join('') + '</ul>' : '') +
      '<p class="qv-note">הדירוג נקבע לפי התוספת הגדולה לזמן התגובה בזמן הורדה או העלאה, לעומת הקו במנוחה (' +
      ltr('A+') + ' הטוב ביותר, ' + ltr('F') + ' החלש ביותר). הוא לא נכלל בציון.</p></section>';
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

  // Placed after the score's components, so render() keeps its one line of
  // sections; nothing is added for a record without "loaded".
  function placeLoadedCards(root, r) {
    if (!hasLoaded(r)) return;
    var comps = root.querySelector('.qv-comps');
    if (comps) comps.insertAdjacentHTML('afterend', responsivenessCard(r) + usesCard(r));
  }

  var LOADED = {
    BLOAT_GRADES: BLOAT_GRADES, BLOAT_INSIGHT_MS: BLOAT_INSIGHT_MS, LOST_MS: LOST_MS, USES: USES,
    hasLoaded: hasLoaded, whole: whole, loadedFigures: loadedFigures, bloatGrade: bloatGrade, bloatInsight: bloatInsight,
    loadedVerdict: loadedVerdict, useInputs: useInputs, useRatings: useRatings, responsivenessCard: responsivenessCard,
    usesCard: usesCard
  };

  function render(root, r, history) {
    r = obj(r);
    var sc = compute(r);
    var doc = root.ownerDocument, win = doc.defaultView || {};
    var inApp = win.QVNative !== undefined && win.QVNative !== null;
    root.innerHTML = (reachVerdict(r) ? reachCard(r) : hero(r, sc)) + lineCard(r) + compsCard(sc) + insightsCard(sc) + historyCard(history, r) +
      details(r, sc) + actions(inApp) + footer();
    placeLoadedCards(root, r);
    var phones = doc.querySelectorAll('.qv-phone');
    for (var i = 0; i < phones.length; i++) phones[i].textContent = MAKER.phone;
    wire(root, r, sc);
    return sc;
  }

  return {
    MAKER: MAKER, WEIGHTS: WEIGHTS, LABELS: LABELS, HINTS: HINTS, ISPS: ISPS, FILTER_WORDS: FILTER_WORDS,
    CELL: CELL, FIBER: FIBER, DSL: DSL, CABLE: CABLE, WIRED: WIRED,
    clamp: clamp, hi: hi, lo: lo, mean: mean, median: median, tailWeighted: tailWeighted, siteGroup: siteGroup,
    compute: compute, grade: grade, colorOf: colorOf, f1: f1, secs: secs, num: num,
    insights: insights, lineInfo: lineInfo, ipv6Info: ipv6Info, HAPPY_EYEBALLS_MS: HAPPY_EYEBALLS_MS,
    DNS_SLOW: DNS_SLOW, dnsLine: dnsLine, dnsInsight: dnsInsight,
    LINK: LINK, linkParts: linkParts, linkInsight: linkInsight, untrustedFilter: untrustedFilter, UNTRUSTED: UNTRUSTED,
    errForm: errForm, lineCard: lineCard, gauge: gauge, statusCell: statusCell,
    sitesTable: sitesTable, render: render, summaryText: summaryText, esc: esc, figs: figs,
    readHistory: readHistory, parseHistory: parseHistory, historyData: historyData, historySeries: historySeries,
    historyCard: historyCard, historyChart: historyChart, scaleMax: scaleMax, dateLabel: dateLabel, timeTicks: timeTicks,
    loaded: LOADED,
    reach: { REACH: REACH, CAUSES: CAUSES, reachVerdict: reachVerdict, reachCard: reachCard, reachAdvice: reachAdvice,
      causeOf: causeOf, failedByCause: failedByCause }
  };
})();

if (typeof module === 'object' && module && module.exports) module.exports = QV;
