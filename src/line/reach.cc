#include "line/reach.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "line/services.h"
#include "netaccess/http.h"
#include "netaccess/resolver.h"
#include "platform/platform.h"
#include "platform/reach.h"
#include "result/result.h"
#include "sites/block.h"

namespace quorvel {

namespace {

constexpr size_t kProbeBodyCap = 64 * 1024;
constexpr size_t kIPAnswerCap = 4096;

void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
}

double msBetween(Clock::time_point a, Clock::time_point b) {
  return msFromNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

struct NameLookup {
  LookupEnd end = LookupEnd::NoAnswer;
  double ms = 0;
};

void lookupName(const Context& ctx, const std::string& name, NameLookup& out) {
  if (name.empty()) return;
  auto t0 = Clock::now();
  Lookup l = lookupHost(ctx, name, false);
  out.ms = msBetween(t0, Clock::now());
  out.end = l.end;
}

bool resolverAnswered(LookupEnd e) { return e == LookupEnd::Answered || e == LookupEnd::NoSuchName; }

void requestByAddress(const Context& ctx, bool& ok, std::string& answer) {
  std::string err;
  auto req = newRequest(ctx, "GET", reachIPURL(), nullptr, &err);
  if (!req) return;
  Transport tr = newTransport();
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
  // A certificate to refuse is an answer too: something out there spoke TLS.
  ok = out.gotResponse || shortErr(out.sendErr) == "tls-cert";
  if (out.gotResponse && status == 200) answer = body;
}

void connectivityCheck(const Context& ctx, const Config& cfg, ProbeAnswer& answer, std::string& host) {
  std::string url = portalProbeURL(), err;
  auto req = newRequest(ctx, "GET", url, nullptr, &err);
  if (!req) return;
  Transport tr = newTransport();
  tr.direct = true;  // a proxy's own error page is no portal
  tr.connectTimeout = kReachBudget;
  tr.redirect = [](int) { return false; };
  int status = 0;
  std::string location, contentType, body;
  Outcome out = tr.send(*req, Handlers{
                                  [&](const Response& r) {
                                    status = r.status;
                                    location = r.header("Location");
                                    contentType = r.header("Content-Type");
                                    return true;
                                  },
                                  keepBodyUpTo(body, kProbeBodyCap),
                              });
  if (!out.gotResponse) return;
  answer = readProbeAnswer(cfg, url, status, location, contentType, body, host);
}

}  // namespace

std::string reachVerdict(const ReachFacts& f) {
  if (!f.link) return "no-link";
  if (!f.route) return "no-route";
  if (f.probe == ProbeAnswer::Other) return "portal";
  if (f.probe == ProbeAnswer::Expected || f.probe == ProbeAnswer::BlockPage) return "ok";
  if (f.ipOk) return f.dnsOk ? "ok" : "no-dns";
  return "no-internet";
}

ProbeAnswer readProbeAnswer(const Config& cfg, const std::string& url, int status, const std::string& location,
                            const std::string& contentType, std::string_view body, std::string& host) {
  if (status == 204 && body.empty()) return ProbeAnswer::Expected;
  std::string target = location.empty() ? url : location;
  if (looksBlocked(cfg, status, target, contentType, body)) return ProbeAnswer::BlockPage;
  host = location.empty() ? urlHost(url) : urlHost(location, url);
  return ProbeAnswer::Other;
}

ReachOutcome checkReach(const Context& parent, const Config& cfg) {
  ReachOutcome out;
  Context ctx = parent.withTimeout(kReachBudget);
  auto end = Clock::now() + kReachBudget;
  const std::string hostNames[2] = {urlHost(portalProbeURL()), urlHost(traceServiceBase())};
  const std::string gatewayOverride = platform::getEnv("QUORVEL_REACH_GATEWAY");
  platform::LinkState link;
  std::optional<double> gatewayMs;
  NameLookup names[2];
  bool ipOk = false;
  ProbeAnswer probe = ProbeAnswer::None;
  std::string portalHost;
  // Each task writes its own variables; joining orders the writes before the reads below.
  std::vector<std::function<void()>> tasks = {
      [&] {
        link = platform::readLinkState();
        if (!gatewayOverride.empty()) {
          link.gateway = gatewayOverride;
          link.scope = 0;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (!link.gateway.empty() && left.count() > 0) gatewayMs = platform::gatewayRoundTrip(link.gateway, link.scope, left);
      },
      [&] { lookupName(ctx, hostNames[0], names[0]); },
      [&] { lookupName(ctx, hostNames[1], names[1]); },
      [&] { requestByAddress(ctx, ipOk, out.ipAnswer); },
      [&] { connectivityCheck(ctx, cfg, probe, portalHost); },
  };
  std::vector<std::thread> running;
  for (auto& task : tasks) {
    try {
      running.emplace_back(guarded, task);
    } catch (...) {
      guarded(task);
    }
  }
  for (auto& t : running) t.join();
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
  r.DNSms = fastest ? *fastest : longest;
  r.IPOk = ipOk;
  if (probe == ProbeAnswer::Other) r.PortalHost = portalHost;
  r.Verdict = reachVerdict(ReachFacts{r.Link, r.Route, r.DNSOk, r.IPOk, probe});
  return out;
}

std::string reachConsoleLine(const ReachInfo& r) {
  const std::string& v = r.Verdict;
  if (v == "no-link") return "  ! No network: no network adapter is connected (check the cable, Wi-Fi, flight mode)";
  if (v == "no-route") return "  ! No internet: the computer has no route to the internet (no default gateway)";
  if (v == "portal") {
    std::string host;
    for (char c : r.PortalHost)
      if (c > 0x20 && c < 0x7F) host += c;
    return "  ! A login page holds the line" + (host.empty() ? std::string() : " (" + host + ")") +
           ": sign in there, then run the test again";
  }
  if (v == "no-dns") return "  ! No internet: the DNS server does not answer, though the line does";
  if (v == "no-internet")
    return r.GatewayMs ? "  ! No internet: the router answers, but nothing beyond it does"
                       : "  ! No internet: neither the router nor anything beyond it answers";
  return "";
}

}  // namespace quorvel
