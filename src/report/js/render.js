// The one part that touches the document: render() writes the report's
// cards in one line and wires its buttons; the rest of this file builds the
// cards that are not a subject's own.

// Shown in the header band and the footer; the console banner of the
// program carries the same telephone number.
var MAKER = { name: 'Tarsik מחשבים', phone: '03-5551234' };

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

function tag(kind, text) { return '<span class="qv-tag qv-tag-' + kind + '">' + text + '</span>'; }
function statusCell(e) {
  if (flag(e.blocked)) return tag('info', 'נחסם בסינון');
  if (flag(e.skipped)) return tag('info', 'לא נמדד בדפדפן');
  if (!okOf(e)) {
    // The cause in words, and under it in small print the label it was
    // read from: the record's own, or a library's text without anything of
    // an address after its path, which may hold a name or a token.
    var c = causeWords(str(e.err));
    if (!c.words) return tag('bad', 'נכשל');
    return tag('bad', 'נכשל') + ' (<span class="qv-cause" data-kind="' + esc(c.kind) + '">' + esc(c.words) + '</span>)' +
      (c.detail ? '<small class="qv-err" dir="ltr" title="' + esc(c.detail) + '">' + esc(c.detail) + '</small>' : '');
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
    ['משך הבדיקה', (isNum(r.duration_s) ? String(Math.round(r.duration_s * 10) / 10) : DASH) + ' שניות'],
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
    '<h3>סביבת הבדיקה</h3>' + kv(envRows) + fullLists(r) +
    '</details>';
}

// The lists the insights shorten, whole.
function fullLists(r) {
  var long = nameLists(r).filter(function (l) { return l.items.length > NAMES_SHOWN.max; });
  if (!long.length) return '';
  return '<h3>הרשימות המלאות</h3>' + kv(long.map(function (l) {
    return [esc(l.title) + ' (' + l.items.length + ')', esc(names(l.items))];
  }));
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
    '<div class="qv-grade" style="color:' + sc.grade.color + '"' + says('overall', sc.total < 45 ? 'bad' : '') + '>' +
    sc.grade.text + '</div>' + chips(r) + '</div>' +
    '<div class="qv-kpis">' + kpis.map(function (k) {
      return '<div class="kpi"><div class="kpi-l">' + k[0] + '</div><div class="kpi-v">' + ltr(k[1]) +
        ' <span class="kpi-u">' + k[2] + '</span></div></div>';
    }).join('') + '</div></section>';
}

function compsCard(r, sc, withheld) {
  var why = withheld ? '' : breakdownLine(r);
  return '<section class="qv-card qv-comps"><h2>ממה מורכב הציון</h2>' + sc.comps.map(function (c) {
    var v = c.score === null ? 0 : c.score;
    // The idle line's responsiveness; the card under load speaks of the busy one.
    var tone = c.key === 'stab' && c.score !== null ? (c.score >= 65 ? 'good' : c.score < 45 ? 'bad' : '') : '';
    return '<div class="qv-comp" title="' + esc(c.hint) + '"' + says('responsiveness', tone) +
      '><div class="qv-comp-h"><span>' + c.label +
      ' <small>' + c.weight + '%</small></span><span class="qv-comp-s">' +
      (c.score === null ? 'לא נמדד' : c.score) + '</span></div>' +
      '<div class="qv-bar"><i style="width:' + v + '%;background:' + colorOf(v) + '"></i></div>' +
      '<div class="qv-hint">' + esc(c.hint) + '</div></div>';
  }).join('') + (why ? '<p class="qv-why">' + figs(why) + '</p>' : '') + '</section>';
}

// What an insight of the score's rules says about a thing that another
// statement on the page may speak of too: [start of its text, about, says].
var INSIGHT_ABOUT = [
  ['לא זוהה סינון מפענח', 'filter', 'none'],
  ['זוהה סינון מפענח', 'filter', 'present'],
  ['נחסמו ע"י הסינון', 'filter', 'present'],
  ['בדיקת רוחב הפס הגולמי נכשלה', 'bw-cause', 'blocked']
];
function insightTone(i, sc, withheld) {
  for (var k = 0; k < INSIGHT_ABOUT.length; k++) {
    if (i.s.indexOf(INSIGHT_ABOUT[k][0]) === 0) return [INSIGHT_ABOUT[k][1], INSIGHT_ABOUT[k][2]];
  }
  // A good word on a line whose score is low reads as "all is well".
  if (i.t === 'good' && !withheld && sc.total < 45) return ['overall', 'good'];
  return null;
}

function insightsCard(r, sc, withheld) {
  if (!sc.insights.length) return '';
  var li = hasNet(r) ? lineInfo(r) : null, untrusted = r.mode === 'web' ? null : untrustedFilter(r);
  var blocked = list(r.sites).concat(list(r.downloads)).some(function (e) { return flag(e.blocked); });
  var lowGood = false;
  var items = sc.insights.map(function (i) {
    var tone = insightTone(i, sc, withheld), note = '';
    if (tone && tone[0] === 'overall') lowGood = true;
    if (tone && tone[0] === 'filter' && tone[1] === 'none' && (blocked || (li && li.filtered))) {
      note = reconcile('filter', blocked
        ? 'החסימות מראות שיש בקו סינון, אבל הוא לא מפענח תעבורה מאובטחת, ולכן לא זוהה לפי תעודות האבטחה.'
        : 'הסינון שבכרטיס החיבור (' + li.filter + ') זוהה לפי כתובת ה-IP; הוא לא מפענח תעבורה מאובטחת.');
    }
    if (tone && tone[0] === 'bw-cause' && untrusted) {
      note = reconcile('bw-cause', 'כאן הסיבה כנראה אחרת: תעודת הסינון לא מותקנת, ולכן גם החיבור לשרת הבדיקה נכשל.');
    }
    return '<li class="qv-' + esc(i.t) + '"' + (tone ? says(tone[0], tone[1]) : '') + '>' + figs(i.s) + note + '</li>';
  });
  var lead = lowGood ? '<p class="qv-note qv-ins-lead" data-reconciles="overall">הציון נמוך בגלל מה שמופיע ב"מה לתקן" ' +
    'שלמעלה; מה שמסומן כאן בירוק תקין בפני עצמו.</p>' : '';
  return '<section class="qv-card qv-ins"><h2>מה זה אומר</h2>' + lead + '<ul>' + items.join('') + '</ul></section>';
}

// A statement's subject and what it says of it, for the page's own check
// that it never says two things of one subject without a word between them.
function says(about, what) { return what ? ' data-about="' + about + '" data-says="' + what + '"' : ''; }
function reconcile(about, text) { return ' <span class="qv-rec" data-reconciles="' + about + '">' + figs(text) + '</span>'; }

// The answer first: the verdict sentence and the first thing to do.
function verdictCard(v) {
  return '<section class="qv-card qv-verdict' + (v.ok ? ' qv-verdict-ok' : '') + '"' +
    says(v.top ? v.top.about : 'overall', v.ok ? 'good' : 'bad') + '><p class="qv-verdict-s">' + figs(v.sentence) + '</p>' +
    '<p class="qv-first"><b>' + FIRST_STEP + '</b> ' + figs(v.step) + '</p></section>';
}

// At most three things to fix, each its headline and its step; what is
// fine in one line.
function fixCard(list) {
  var fix = toFix(list, 3), fine = fineLine(list);
  if (!fix.length && !fine) return '';
  var rows = fix.map(function (f) {
    return '<li class="qv-fix-' + f.kind + '"' + says(f.about, 'bad') + '><div class="qv-fix-h">' + figs(f.headline) +
      '</div>' + (f.step ? '<div class="qv-fix-do">' + figs(f.step) + '</div>' : '') + '</li>';
  });
  var fineAbouts = list.filter(function (f) { return f.kind === 'fine'; }).map(function (f) { return f.about; });
  return '<section class="qv-card qv-fix"><h2>' + (fix.length ? 'מה לתקן' : 'מה נבדק') + '</h2>' +
    (rows.length ? '<ol>' + rows.join('') + '</ol>' : '') +
    (fine ? '<p class="qv-fine" data-about="' + fineAbouts.join(' ') + '" data-says="good">' + figs(fine) + '</p>' : '') +
    '</section>';
}

// Beside the gauge: what the line is good for, and its grade under load.
function chips(r) {
  if (!hasLoaded(r) || reachVerdict(r)) return '';
  var g = loadedVerdict(r).grade;
  var items = useRatings(r).filter(function (u) { return u.rating; }).map(function (u) {
    var rt = RATINGS[u.rating];
    return '<li class="qv-chip qv-tag-' + rt[1] + '">' + u.label + ': ' + rt[0] + '</li>';
  });
  if (g) {
    var bad = ['C', 'D', 'F'].indexOf(g.text) >= 0, good = ['A+', 'A', 'B'].indexOf(g.text) >= 0;
    items.push('<li class="qv-chip qv-tag-' + (bad ? 'bad' : 'good') + '"' + says('responsiveness', bad ? 'bad' : good ? 'good' : '') +
      '>כשהקו עמוס: ' + ltr(g.text) + '</li>');
  }
  return items.length ? '<ul class="qv-chips" aria-label="למה הקו מתאים">' + items.join('') + '</ul>' : '';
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
  var verdict = reachVerdict(r), withheld = scoreWithheld(r);
  var p = [withheld ? 'בדיקת אינטרנט Tarsik: לא חושב ציון – ' + (verdict ? REACH[verdict].title : UNTRUSTED_TITLE)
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
  // The answer first, as on the page.
  var v = verdictOf(r, sc);
  lines.unshift(v.sentence, FIRST_STEP + ' ' + v.step);
  if (!withheld) lines.push('ציוני משנה: ' + sc.comps.filter(function (c) { return c.score !== null; })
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

// The whole report's markup. The answer comes first: the verdict and what
// to fix, or, where what was measured is a refusal and not the line, the
// diagnosis with a dash for the score; then the cards in their own order.
function pageHtml(r, sc, history, inApp) {
  var withheld = scoreWithheld(r), list = findings(r, sc);
  var first = reachVerdict(r) ? reachCard(r) : withheld ? untrustedCard(r)
    : verdictCard(verdictOf(r, sc, list)) + fixCard(list) + hero(r, sc);
  // The cards of latency under load follow the score's components; a
  // record without "loaded" has neither.
  return first + lineCard(r) + compsCard(r, sc, withheld) +
    (hasLoaded(r) ? responsivenessCard(r, idleNote(sc)) + usesCard(r) : '') + insightsCard(r, sc, withheld) +
    historyCard(history, r) + details(r, sc) + actions(inApp) + footer();
}

// The score's responsiveness is the idle line's; under load it may read
// otherwise, and the card says why both stand.
function idleNote(sc) {
  var stab = sc.comps.filter(function (c) { return c.key === 'stab'; })[0];
  if (!stab || stab.score === null) return '';
  return 'הרכיב "' + stab.label + '" בציון (' + stab.score + ') נמדד כשהקו במנוחה; הדירוג כאן הוא של הקו כשהוא עמוס.';
}

// history: the earlier records of this computer (see readHistory), or nothing.
function render(root, r, history) {
  r = obj(r);
  var sc = compute(r);
  var doc = root.ownerDocument, win = doc.defaultView || {};
  var inApp = win.QVNative !== undefined && win.QVNative !== null;
  root.innerHTML = pageHtml(r, sc, history, inApp);
  var phones = doc.querySelectorAll('.qv-phone');
  for (var i = 0; i < phones.length; i++) phones[i].textContent = MAKER.phone;
  wire(root, r, sc);
  return sc;
}
