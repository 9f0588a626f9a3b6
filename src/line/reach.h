// Whether the line can be used at all, and if not, the one reason: the link,
// the route, the gateway, the computer's resolver, a request by address and
// a connectivity check by name, all side by side within kReachBudget. The
// facts decide one verdict (reachVerdict); the run says it first and the
// page leads with it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "netaccess/context.h"
#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

// The whole check ends by then, whatever is still waiting.
inline constexpr std::chrono::milliseconds kReachBudget{3000};

// The two names asked of the computer's resolver are those of the
// connectivity check and of the CDN trace (line/services.h), so whoever
// points those at their own servers has the lookups follow.
// How the connectivity check was answered: not at all; exactly as known
// (204, no body); by a known filter's block page; or otherwise (a portal).
enum class ProbeAnswer { None, Expected, BlockPage, Other };

struct ReachFacts {
  bool link = false;
  bool route = false;
  bool dnsOk = false;  // the resolver answered (addresses, or that a name has none)
  bool ipOk = false;   // the request by address got an answer (a response, or a certificate to refuse)
  ProbeAnswer probe = ProbeAnswer::None;
};

// "no-link" without a link, "no-route" without a default route, "portal"
// when the check was answered otherwise, "ok" when it was answered as known
// or by a block page (a filtered line works), else by address: "ok" with
// the resolver answering, "no-dns" without; "no-internet" when nothing
// beyond the computer answered.
std::string reachVerdict(const ReachFacts& f);

// Reads one answer of the connectivity check sent to url. host gets the
// portal's host for ProbeAnswer::Other: the redirect's target, else the
// host of url (the page answered in its place).
ProbeAnswer readProbeAnswer(const Config& cfg, const std::string& url, int status, const std::string& location,
                            const std::string& contentType, std::string_view body, std::string& host);

struct ReachOutcome {
  ReachInfo info;
  // The answer of the request by address when it was a 200 (the CDN trace by
  // default), for the line identification to read the address from.
  std::string ipAnswer;
};

// Runs every probe at once, each bounded by ctx and kReachBudget. The
// gateway's round trip goes to QUORVEL_REACH_GATEWAY instead when that is
// set (the program's own tests keep it on loopback). Never throws.
ReachOutcome checkReach(const Context& ctx, const Config& cfg);

// The console's line for a verdict other than "ok" ("" for "ok"), starting
// with "  ! ".
std::string reachConsoleLine(const ReachInfo& r);

}  // namespace quorvel
