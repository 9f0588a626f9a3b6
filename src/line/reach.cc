/*
 * Judges whether the line reaches the internet and, if not, what stands in the way. checkReach
 * gathers the link state, the gateway's time, two name lookups and a request by address in
 * parallel; connectivityCheck reads a probe page that a login portal may replace; sitesOutcome
 * counts how the tested sites fared. decideReach needs the results of all three: it passes them to
 * reachVerdict and, for a portal, chooses the host to show. reachConsoleLine then words the
 * verdict for the user.
 */
#include "line/reach.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "line/address.h"
#include "line/services.h"
#include "line/text.h"
#include "netaccess/http.h"
#include "netaccess/proxy.h"
#include "netaccess/resolver.h"
#include "platform/platform.h"
#include "platform/way_out.h"
#include "platform/task_group.h"
#include "result/ascii.h"
#include "result/labels.h"
#include "result/result.h"
#include "targets/block.h"

namespace quorvel {

namespace {

constexpr size_t kProbeBodyCap = 64 * 1024;
constexpr size_t kIPAnswerCap = 4096;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return msFromNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

struct NameLookup {
  LookupEnd end = LookupEnd::NoAnswer;
  double ms = 0;
};

void lookupName(const Context& ctx, const std::string& name, NameLookup& out) {
  // An empty name leaves out at its defaults: no answer after 0 ms.
  if (name.empty()) return;
  auto t0 = Clock::now();
  Lookup l = lookupHost(ctx, name, false);
  // The time is kept for failed lookups too, since checkReach reports the longest one when no
  // resolver answered.
  out.ms = msBetween(t0, Clock::now());
  out.end = l.end;
}

// "No such name" counts as well: a resolver that denies a name is working.
bool resolverAnswered(LookupEnd e) { return e == LookupEnd::Answered || e == LookupEnd::NoSuchName; }

// Whether a failed handshake showed a certificate that names another host:
// a login portal's, shown for every address it takes.
bool certificateForAnotherHost(const Outcome& out) {
  return shortErr(out.sendKind, out.sendErr) == labels::kTlsCert && out.presented.seen && !out.presented.namesHost;
}

// The four results are written only once a request could be built; before that the caller's
// initial values stand. Any response sets ok, whatever its status, since it shows that the address
// was reached.
void requestByAddress(const Context& ctx, bool direct, bool& ok, bool& otherName, std::string& otherHost,
                      std::string& answer) {
  std::string err;
  auto req = newRequest(ctx, "GET", reachIPURL(), nullptr, &err);
  if (!req) return;
  Transport tr = newTransport();
  tr.direct = direct;
  tr.connectTimeout = kReachBudget;
  int status = 0;
  std::string body;
  Outcome out = tr.send(*req, Handlers{
                                  [&](const Response& r) {
                                    status = r.status;
                                    return true;
                                  },
                                  keepBodyUpTo(body, kIPAnswerCap),
                              });
  // A certificate to refuse is an answer too (something out there spoke
  // TLS, a filter re-signing, say), unless it names another host.
  otherName = certificateForAnotherHost(out);
  if (otherName) otherHost = out.presented.name;
  ok = out.gotResponse || (shortErr(out.sendKind, out.sendErr) == labels::kTlsCert && !otherName);
  // The body of any other status, such as an error page, is not kept as the address answer.
  if (out.gotResponse && status == 200) answer = body;
}

// The value of attribute `name` inside one tag's text, unquoted; "" when absent.
std::string attribute(std::string_view tag, std::string_view lowTag, const std::string& name) {
  // The search runs on the lower-case text, but the value is cut from the original at the same
  // positions, so a path keeps its case. Both views must cover the same stretch of the page.
  size_t at = 0;
  for (;;) {
    at = lowTag.find(name, at);
    if (at == std::string_view::npos) return "";
    // The blank before the name keeps "data-href" from passing for "href"; the '=' demanded below
    // does the same for a longer name such as "hrefs".
    bool starts = at > 0 && isAsciiSpace(lowTag[at - 1]);
    size_t i = at + name.size();
    while (i < lowTag.size() && isAsciiSpace(lowTag[i])) ++i;
    if (!starts || i >= lowTag.size() || lowTag[i] != '=') {
      at += name.size();
      continue;
    }
    ++i;
    while (i < lowTag.size() && isAsciiSpace(lowTag[i])) ++i;
    if (i >= tag.size()) return "";
    char q = tag[i];
    if (q == '"' || q == '\'') {
      size_t e = tag.find(q, i + 1);
      // Without a closing quote the value runs to the end of the tag.
      return std::string(tag.substr(i + 1, e == std::string_view::npos ? std::string_view::npos : e - i - 1));
    }
    size_t e = i;
    while (e < tag.size() && !isAsciiSpace(tag[e]) && tag[e] != '>') ++e;
    return std::string(tag.substr(i, e - i));
  }
}

// Every tag `name` of the page, in order: its text from '<' to '>'.
std::vector<std::pair<std::string_view, std::string_view>> tags(std::string_view body, std::string_view low,
                                                                 const std::string& name) {
  // The pairs are views into body and low, so both texts must outlive the result.
  std::vector<std::pair<std::string_view, std::string_view>> out;
  const std::string open = "<" + name;
  for (size_t at = low.find(open); at != std::string_view::npos; at = low.find(open, at + 1)) {
    size_t after = at + open.size();
    // "<a" also begins "<abbr", so the name must be followed by a blank, '>' or '/', or end the
    // text.
    if (after < low.size() && !isAsciiSpace(low[after]) && low[after] != '>' && low[after] != '/') continue;
    size_t end = low.find('>', after);
    // A page cut off inside a tag still yields that tag, up to the end of the text.
    if (end == std::string_view::npos) end = low.size();
    out.emplace_back(body.substr(at, end - at), low.substr(at, end - at));
  }
  return out;
}

// "5; url='http://login.example/'" -> the address.
std::string refreshTarget(const std::string& content) {
  std::string low = asciiLower(content);
  size_t at = low.find("url");
  if (at == std::string::npos) return "";
  size_t i = at + 3;
  while (i < low.size() && isAsciiSpace(low[i])) ++i;
  if (i >= low.size() || low[i] != '=') return "";
  std::string v = trimSpace(content.substr(i + 1));
  if (!v.empty() && (v.front() == '\'' || v.front() == '"')) {
    char q = v.front();
    // The length is the closing quote's position less one: in 'ab' the quote stands at 3, so two
    // characters remain. Without a closing quote the rest is taken.
    v = v.substr(1, v.find(q, 1) == std::string::npos ? std::string::npos : v.find(q, 1) - 1);
  }
  return v;
}

// Where a portal's page sends the user, in the order a person would meet
// it: the page's meta refresh, its first link, its form's action.
std::vector<std::string> pageTargets(std::string_view body) {
  std::string low = asciiLower(body);
  std::vector<std::string> out;
  // Every refresh with a target is collected, but only the first link and the first form that have
  // one. Empty values are passed over, so an anchor without an href does not end the search.
  for (const auto& [tag, lowTag] : tags(body, low, "meta"))
    if (asciiLower(attribute(tag, lowTag, "http-equiv")) == "refresh")
      if (auto t = refreshTarget(attribute(tag, lowTag, "content")); !t.empty()) out.push_back(t);
  for (const auto& [tag, lowTag] : tags(body, low, "a"))
    if (auto t = attribute(tag, lowTag, "href"); !t.empty()) {
      out.push_back(t);
      break;
    }
  for (const auto& [tag, lowTag] : tags(body, low, "form"))
    if (auto t = attribute(tag, lowTag, "action"); !t.empty()) {
      out.push_back(t);
      break;
    }
  return out;
}

}  // namespace

// A request that cannot be built, a missing response or an exception ends in the reading as filled
// so far. responded is kept apart from answer, because decideReach counts any response through a
// proxy as a sign of reach.
ProbeReading connectivityCheck(const Context& parent, const Config& cfg) {
  ProbeReading out;
  try {
    Context ctx = parent.withTimeout(kProbeWait);
    std::string url = portalProbeURL(), err;
    auto req = newRequest(ctx, "GET", url, nullptr, &err);
    if (!req) return out;
    // Through the proxy when there is one: its refusals read as no answer,
    // and without it an office's line has no way out.
    Transport tr = newTransport();
    tr.connectTimeout = kProbeWait;
    // Redirects are not followed, because the redirect itself is the sign of a portal and its
    // Location header may name the login host.
    tr.redirect = [](int) { return false; };
    int status = 0;
    std::string location, contentType, body;
    Outcome o = tr.send(*req, Handlers{
                                  [&](const Response& r) {
                                    status = r.status;
                                    location = r.header("Location");
                                    contentType = r.header("Content-Type");
                                    return true;
                                  },
                                  keepBodyUpTo(body, kProbeBodyCap),
                              });
    if (!o.gotResponse) return out;
    out.responded = true;
    // A body cut short is still read: a portal's page that resets is a portal's page.
    out.answer = readProbeAnswer(cfg, url, status, location, contentType, body, out.host);
  } catch (...) {
  }
  return out;
}

std::string reachVerdict(const ReachFacts& f) {
  const SitesOutcome& s = f.sites;
  const bool anySite = s.answered > 0;
  // One answered site proves a way out, so the adapter and route readings count only when no site
  // answered.
  if (!anySite && !f.link) return labels::kNoLink;
  if (!anySite && !f.route) return labels::kNoRoute;
  // Unknown sites (none in the run) leave the check's sign to decide alone.
  const bool sitesFail = s.total == 0 || s.answered * 2 < s.total;
  // Sites fail when fewer than half answered: 4 of 10 fail, 5 of 10 do not. The other-name test
  // already holds at exactly half, so 5 of 10 certificates for another host are enough.
  const bool sitesMeetOtherName = s.total > 0 && s.otherName > 0 && s.otherName * 2 >= s.total;
  const bool portalSign = f.probe == ProbeAnswer::Other || f.ipOtherName || sitesMeetOtherName;
  // A sign from the probe or the request by address alone is not enough while at least half of the
  // sites answer; other names on half of the sites are.
  if (portalSign && (sitesFail || sitesMeetOtherName)) return labels::kPortal;
  if (anySite) return labels::kReachOk;
  // From here on no site answered. A block page counts as reach too, because the probe got an
  // answer that is not a portal's.
  if (f.probe == ProbeAnswer::Expected || f.probe == ProbeAnswer::BlockPage) return labels::kReachOk;
  // Reaching an address without working name lookups is a DNS fault, except behind a proxy, which
  // looks names up itself.
  if (f.ipOk) return f.dnsOk || f.proxy ? labels::kReachOk : labels::kNoDns;
  return labels::kNoInternet;
}

ProbeAnswer readProbeAnswer(const Config& cfg, const std::string& url, int status, const std::string& location,
                            const std::string& contentType, std::string_view body, std::string& host) {
  host.clear();
  if (status == 204) return ProbeAnswer::Expected;
  std::string target = location.empty() ? url : location;
  // This test must come before the portal test, because a block page sent with status 200 would
  // otherwise read as a login page.
  if (looksBlocked(cfg, status, target, contentType, body)) return ProbeAnswer::BlockPage;
  if (status == 200 && body.empty()) return ProbeAnswer::Expected;
  // Status 511 is the standard code for a network that demands sign-in. Other statuses from 400
  // up, such as 404 or 503, say nothing about a portal.
  const bool portal = (status >= 200 && status < 400) || status == 511;
  if (!portal) return ProbeAnswer::None;
  // Naming the check's own host would send the user to sign in at a
  // connectivity-check address.
  const std::string own = asciiLower(urlHost(url));
  std::vector<std::string> candidates;
  // The redirect target goes ahead of anything found in the page, and the first candidate with a
  // foreign host wins.
  if (!location.empty()) candidates.push_back(location);
  for (auto& t : pageTargets(body)) candidates.push_back(std::move(t));
  for (const auto& c : candidates) {
    std::string h = urlHost(c, url);
    // When each candidate lacks a host or names the check's own, host stays empty, yet the answer
    // is still Other.
    if (!h.empty() && asciiLower(h) != own) {
      host = h;
      break;
    }
  }
  return ProbeAnswer::Other;
}

ReachOutcome checkReach(const Context& parent, const Config&) {
  ReachOutcome out;
  Context ctx = parent.withTimeout(kReachBudget);
  // The gateway measurement takes a time span instead of the context, so the end of the shared
  // budget is kept separately.
  auto end = Clock::now() + kReachBudget;
  const std::string hostNames[2] = {urlHost(portalProbeURL()), urlHost(traceServiceBase())};
  const std::string gatewayOverride = platform::getEnv("QUORVEL_REACH_GATEWAY");
  // The system's proxy or the environment's, as every request of the run
  // chooses it: it resolves the names itself.
  out.proxy = proxyFunc(reachIPURL()).proxy.has_value();
  platform::LinkState link;
  std::optional<double> gatewayMs;
  NameLookup names[2];
  bool ipOk = false, directOk = false, directOther = false;
  std::string directOtherHost;
  // Each task writes its own variables; joining orders the writes before the reads below.
  std::vector<std::function<void()>> tasks = {
      [&] {
        link = platform::readLinkState();
        // A gateway set in the environment replaces the detected one, and the scope found for the
        // old address is dropped with it.
        if (!gatewayOverride.empty()) {
          link.gateway = gatewayOverride;
          link.scope = 0;
        }
        // The remaining time is taken after the link state is read, since that reading uses up
        // part of the budget. With nothing left the measurement is skipped and gatewayMs stays
        // empty.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (!link.gateway.empty() && left.count() > 0) gatewayMs = platform::gatewayRoundTrip(link.gateway, link.scope, left);
      },
      [&] { lookupName(ctx, hostNames[0], names[0]); },
      [&] { lookupName(ctx, hostNames[1], names[1]); },
      [&] { requestByAddress(ctx, false, ipOk, out.ipOtherName, out.ipOtherNameHost, out.ipAnswer); },
  };
  // Only a line with a proxy needs this second request. Its answer is stored apart from ipAnswer,
  // so that lineOwnAddress can read the line's own address from it.
  if (out.proxy) tasks.push_back([&] { requestByAddress(ctx, true, directOk, directOther, directOtherHost, out.directAnswer); });
  platform::TaskGroup running;
  for (auto& task : tasks) running.run(task);
  // The tasks hold references to locals of this function, so all must have ended before these are
  // read or go out of scope.
  running.wait();
  ctx.cancel();

  ReachInfo& r = out.info;
  r.Link = link.link;
  r.Route = link.route;
  r.GatewayMs = gatewayMs;
  std::optional<double> fastest;
  double longest = 0;
  for (const auto& n : names) {
    longest = std::max(longest, n.ms);
    if (resolverAnswered(n.end) && (!fastest || n.ms < *fastest)) fastest = n.ms;
  }
  r.DNSOk = fastest.has_value();
  // Answers after 20 and 35 ms give 20; if neither lookup was answered, after 2900 and 3000 ms,
  // the wait of 3000 is reported.
  r.DNSms = fastest ? *fastest : longest;
  r.IPOk = ipOk;
  return out;
}

SitesOutcome sitesOutcome(const std::vector<SiteResult>& sites) {
  SitesOutcome out;
  std::map<std::string, int> otherName;
  std::map<std::string, std::map<std::string, int>> names;  // per issuer: the names its certificates gave
  for (const auto& s : sites) {
    ++out.total;
    // A blocked site counts as answered, because the block shows that the line carried an answer.
    if (s.OK || s.Blocked) {
      ++out.answered;
    } else if (s.Err == labels::kTlsCert && s.PresentedSeen && !s.PresentedNamesHost) {
      // Counting by issuer separates one portal's certificate, met on many sites, from unrelated
      // faults. Three sites with issuer A and two with B give otherName 3, not 5.
      ++otherName[s.PresentedIssuer];
      if (!s.PresentedName.empty()) ++names[s.PresentedIssuer][s.PresentedName];
    }
  }
  // Among equal counts the first in text order, so a run reads the same each time.
  std::string top;
  for (const auto& [issuer, n] : otherName)
    if (n > out.otherName) {
      out.otherName = n;
      top = issuer;
    }
  int most = 0;
  // When no site met another name, names[top] is an empty map, so the loop does not run and the
  // host stays empty.
  for (const auto& [name, n] : names[top])
    if (n > most) {
      most = n;
      out.otherNameHost = name;
    }
  return out;
}

void decideReach(ReachOutcome& o, const ProbeReading& probe, const SitesOutcome& sites) {
  ReachInfo& r = o.info;
  // The values are matched to the fields by position, so their order must follow the declaration
  // of ReachFacts. f is a working copy: the change for a proxy below leaves the reported IPOk as
  // measured.
  ReachFacts f{r.Link, r.Route, r.DNSOk, r.IPOk, probe.answer, sites, o.ipOtherName, o.proxy};
  // Through a proxy, any answer of the check is the proxy answering.
  if (o.proxy && probe.responded) f.ipOk = true;
  r.Verdict = reachVerdict(f);
  // Clearing first keeps the host of an earlier decision from staying beside a verdict that is not
  // a portal.
  r.PortalHost.clear();
  if (r.Verdict != labels::kPortal) return;
  // The probe's host is preferred, since it comes from where the page sends the user; certificate
  // names are fallbacks.
  if (probe.answer == ProbeAnswer::Other) r.PortalHost = probe.host;
  // A certificate on a few sites only is theirs, not the portal's.
  if (r.PortalHost.empty() && sites.otherName * 2 >= sites.total) r.PortalHost = sites.otherNameHost;
  if (r.PortalHost.empty() && o.ipOtherName) r.PortalHost = o.ipOtherNameHost;
}

std::pair<std::string, std::string> lineOwnAddress(const ReachOutcome& o, const NetInfo& identified) {
  // Without a proxy the identified addresses are the line's own. With one they may be the proxy's,
  // so the answer to the direct request is parsed instead.
  if (!o.proxy) return {identified.IP, identified.IP4};
  NetInfo direct;
  applyTrace(o.directAnswer, direct);
  // The second value is filled only for an IPv4 address; an IPv6 one, known by its colon, leaves
  // it empty.
  bool v4 = !direct.IP.empty() && direct.IP.find(':') == std::string::npos;
  return {direct.IP, v4 ? direct.IP : std::string()};
}

std::string reachConsoleLine(const ReachInfo& r) {
  const std::string& v = r.Verdict;
  if (v == labels::kNoLink) return "  ! No network: no network adapter is connected (check the cable, Wi-Fi, flight mode)";
  if (v == labels::kNoRoute) return "  ! No internet: the computer has no route to the internet (no default gateway)";
  if (v == labels::kPortal) {
    // The host comes from a page or a certificate, so only visible ASCII, 0x21 to 0x7E, is
    // printed; control characters such as escape codes never reach the console. If nothing is
    // left, the brackets are dropped too.
    std::string host;
    for (char c : r.PortalHost)
      if (c > 0x20 && c < 0x7F) host += c;
    return "  ! A login page holds the line" + (host.empty() ? std::string() : " (" + host + ")") +
           ": sign in there, then run the test again";
  }
  if (v == labels::kNoDns) return "  ! No internet: the DNS server does not answer, though the line does";
  // A measured gateway time places the fault beyond the router; without one, not even the router
  // is known to answer.
  if (v == labels::kNoInternet)
    return r.GatewayMs ? "  ! No internet: the router answers, but nothing beyond it does"
                       : "  ! No internet: neither the router nor anything beyond it answers";
  // A working line, or a verdict not handled above, prints nothing.
  return "";
}

}  // namespace quorvel
