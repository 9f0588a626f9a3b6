// What the page's script offers the page and its hosts (and the tests);
// the closure in frame.html returns it as QV.
var EXPORTS = {
  MAKER: MAKER, WEIGHTS: WEIGHTS, LABELS: LABELS, HINTS: HINTS, ISPS: ISPS, FILTER_WORDS: FILTER_WORDS,
  CELL: CELL, FIBER: FIBER, DSL: DSL, CABLE: CABLE, WIRED: WIRED,
  clamp: clamp, hi: hi, lo: lo, mean: mean, median: median, tailWeighted: tailWeighted, siteGroup: siteGroup,
  compute: compute, grade: grade, colorOf: colorOf, f1: f1, secs: secs, num: num,
  insights: insights, lineInfo: lineInfo, ipv6Info: ipv6Info, HAPPY_EYEBALLS_MS: HAPPY_EYEBALLS_MS,
  DNS_SLOW: DNS_SLOW, dnsLine: dnsLine, dnsInsight: dnsInsight,
  LINK: LINK, linkParts: linkParts, linkInsight: linkInsight, vpnInsight: vpnInsight, linkWithheldNote: linkWithheldNote, LOSS: LOSS, lossInsight: lossInsight,
  COMPUTER: COMPUTER, computerInsight: computerInsight, otherTrafficInsight: otherTrafficInsight, untrustedFilter: untrustedFilter, UNTRUSTED: UNTRUSTED,
  CAUSE_WORDS: CAUSE_WORDS, causeWords: causeWords, lineCard: lineCard, gauge: gauge, statusCell: statusCell,
  sitesTable: sitesTable, render: render, summaryText: summaryText, esc: esc, figs: figs,
  readHistory: readHistory, parseHistory: parseHistory, historyData: historyData, historySeries: historySeries,
  historyCard: historyCard, historyChart: historyChart, scaleMax: scaleMax, dateLabel: dateLabel, timeTicks: timeTicks,
  loaded: LOADED, findings: FINDINGS, pageHtml: pageHtml, nameLists: nameLists, NAMES_SHOWN: NAMES_SHOWN,
  untrustedCard: untrustedCard,
  reach: { REACH: REACH, CAUSES: CAUSES, reachVerdict: reachVerdict, reachCard: reachCard, reachAdvice: reachAdvice,
    causeOf: causeOf, failedByCause: failedByCause }
};
