// Whether the line can be used at all, and if not, the one reason: the link,
// the route, the gateway, the computer's resolver, a request by address and
// a connectivity check by name, all side by side. The facts, together with
// what stage 1's sites did, decide one verdict (reachVerdict); the run says
// it once stage 1 has ended and the page leads with it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

// The check's facts end by then, whatever is still waiting. An answered
// request ends at once, so the budget only bounds what never answers; it is
// wide enough for a line of about 2 s round trip (a request by address over
// TLS takes three or four of them), and the check runs beside the
// identification and stage 1, so no ordinary run waits for it.
inline constexpr std::chrono::milliseconds kReachBudget{10000};
// How long the connectivity check waits for its answer: operating systems
// give a login portal about 10 s before they decide, and some answer late.
inline constexpr std::chrono::milliseconds kProbeWait{10000};

// The two names asked of the computer's resolver are those of the
// connectivity check and of the CDN trace (line/services.h), so whoever
// points those at their own servers has the lookups follow.
// How the connectivity check was answered, read as operating systems read
// it: no answer (none at all, a reset, a 4xx or 5xx status: a proxy's or a
// filter's refusal, or the check's own server failing); open (204, or 200
// with an empty body, which transparent proxies make of a 204); a known
// filter's block page; or a portal's sign (another 2xx, a 3xx, 511).
enum class ProbeAnswer { None, Expected, BlockPage, Other };

// What stage 1's sites did.
struct SitesOutcome {
  int total = 0;
  int answered = 0;   // a response came (any status), or a filter's block page
  int otherName = 0;  // failed meeting one certificate (one issuer) that names another host
  std::string otherNameHost;  // the host that certificate names first ("" when it names none)
};

struct ReachFacts {
  bool link = false;
  bool route = false;
  bool dnsOk = false;  // the resolver answered (addresses, or that a name has none)
  bool ipOk = false;   // the line answered by address (through the proxy, when one is in use)
  ProbeAnswer probe = ProbeAnswer::None;
  SitesOutcome sites{};      // total 0: not known
  bool ipOtherName = false;  // the request by address met a certificate for another host
  bool proxy = false;        // a proxy carries the requests and resolves their names
};

// Decided in this order:
//  - no site answered: "no-link" without a link, "no-route" without a default route;
//  - "portal" when a portal's sign (the check's, a certificate for another
//    host on the request by address, or on half or more of the sites) meets
//    sites that mostly fail, or half or more meeting that certificate;
//  - "ok" when any site answered, or the check was answered as known or by
//    a block page (a filtered line works);
//  - by address: "ok" with the resolver answering or a proxy resolving,
//    "no-dns" without; "no-internet" when nothing beyond the computer answered.
std::string reachVerdict(const ReachFacts& f);

// Reads one answer of the connectivity check sent to url. host gets the
// portal's host for ProbeAnswer::Other: the redirect's target, else the
// page's meta refresh, its first link or its form's action; never url's own
// host ("" when none names another).
ProbeAnswer readProbeAnswer(const Config& cfg, const std::string& url, int status, const std::string& location,
                            const std::string& contentType, std::string_view body, std::string& host);

struct ProbeReading {
  ProbeAnswer answer = ProbeAnswer::None;
  std::string host;        // the portal's, for ProbeAnswer::Other
  bool responded = false;  // any HTTP response came (a proxy's refusal too)
};

// The connectivity check (QUORVEL_PORTAL_URL, redirects not followed,
// through the proxy when one is in use), waiting up to kProbeWait. Never throws.
ProbeReading connectivityCheck(const Context& ctx, const Config& cfg);

struct ReachOutcome {
  ReachInfo info;  // every fact but the verdict and the portal's host
  // The answer of the request by address when it was a 200 (the CDN trace by
  // default), for the line identification to read the address from.
  std::string ipAnswer;
  bool ipOtherName = false;
  std::string ipOtherNameHost;  // the host that certificate names first
  bool proxy = false;
  // With a proxy in use, the same request sent past it: the line's own
  // public address, for the resolver check to compare with.
  std::string directAnswer;
};

// Runs every probe but the connectivity check at once, each bounded by ctx
// and kReachBudget. The gateway's round trip goes to QUORVEL_REACH_GATEWAY
// instead when that is set (the program's own tests keep it on loopback).
// Never throws.
ReachOutcome checkReach(const Context& ctx, const Config& cfg);

// Stage 1's sites as the verdict counts them.
SitesOutcome sitesOutcome(const std::vector<SiteResult>& sites);

// Sets the verdict and the portal's host from the facts, the check's answer
// and the sites. The host is the one the check named, else the one the
// portal's certificate names (on the sites, else on the request by address).
void decideReach(ReachOutcome& o, const ProbeReading& probe, const SitesOutcome& sites);

// The line's own public address (and its IPv4 one) for the resolver check
// to compare with what the public resolvers saw: the identification's,
// unless a proxy carried it; then the one the request by address saw past
// the proxy, or none (unknown) when that failed. Never the proxy's.
std::pair<std::string, std::string> lineOwnAddress(const ReachOutcome& o, const NetInfo& identified);

// The console's line for a verdict other than "ok" ("" for "ok"), starting
// with "  ! ".
std::string reachConsoleLine(const ReachInfo& r);

}  // namespace quorvel
