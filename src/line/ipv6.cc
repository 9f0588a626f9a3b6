#include "line/ipv6.h"

#include <algorithm>

#include "line/services.h"
#include "netaccess/http.h"
#include "platform/task_group.h"
#include "result/labels.h"

namespace quorvel {

IPv6Kind ipv6Kind(const std::array<uint8_t, 16>& a) {
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return IPv6Kind::LinkLocal;
  if ((a[0] & 0xfe) == 0xfc) return IPv6Kind::UniqueLocal;
  if ((a[0] & 0xe0) != 0x20) return IPv6Kind::Other;
  if (a[0] == 0x20 && a[1] == 0x02) return IPv6Kind::Transition;
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0) return IPv6Kind::Transition;
  return IPv6Kind::Global;
}

bool usableGlobal(const platform::IPv6Address& a) {
  return ipv6Kind(a.bytes) == IPv6Kind::Global && !a.deprecated && !a.unusable;
}

void readIPv6Presence(const platform::IPv6Facts& facts, IPv6Info& out) {
  out.Address = std::any_of(facts.addresses.begin(), facts.addresses.end(), usableGlobal);
  out.Route = !facts.defaultRouteAdapters.empty();
}

std::optional<bool> ipv6Works(const FamilyProbe& v6, const FamilyProbe& v4, bool address, bool route) {
  const double slowMs = static_cast<double>(kIPv6SlowConnect.count());
  const double raceMs = static_cast<double>(kHappyEyeballsDelay.count());
  bool slow = v6.connectMs && *v6.connectMs >= slowMs && (!v4.connectMs || *v6.connectMs > *v4.connectMs + raceMs);
  if (v6.answered && !slow) return true;
  // Without IPv4 answering, the endpoint or the whole line may be at fault.
  if (!v4.answered) return std::nullopt;
  if (v6.answered) return false;
  if (address && route) return false;
  return std::nullopt;  // no IPv6 here to be broken
}

FamilyProbe probeFamily(const Context& ctx, const std::string& base, int family) {
  FamilyProbe p;
  Context call = ctx.withTimeout(kIPv6ProbeTimeout);
  std::string err;
  auto req = newRequest(call, "GET", base + "/cdn-cgi/trace", nullptr, &err);
  if (!req) {
    call.cancel();
    return p;
  }
  Transport tr = newTransport();
  tr.ipv4Only = family == 4;
  tr.ipv6Only = family == 6;
  // A proxy would answer for either family; the family of this computer's
  // own path is the question.
  tr.direct = true;
  tr.connectTimeout = kIPv6ProbeConnectTimeout;
  Outcome out = tr.send(*req, Handlers{[](const Response&) { return false; }, nullptr});
  call.cancel();
  // A certificate that fails verification still came over the path, in the
  // handshake's largest packets: the family works, whatever the certificate
  // (a filter's own, not installed; a check that takes names only).
  p.answered = out.gotResponse || shortErr(out.sendKind, out.sendErr) == labels::kTlsCert;
  // Only a connection that came up has a connect time; the time until a
  // failed attempt gave up is no such figure.
  if (out.timing.tcpNs >= 0 && !out.primaryIP.empty() && (out.gotResponse || out.timing.tlsNs >= 0))
    p.connectMs = msFromNanos(out.timing.tcpNs);
  return p;
}

IPv6Info checkIPv6(const Context& ctx) {
  IPv6Info info;
  try {
    readIPv6Presence(platform::ipv6Facts(), info);
    TraceLiteralBases bases = traceLiteralBases();
    FamilyProbe v6, v4;
    // With no thread to be had, one after the other.
    platform::TaskGroup six;
    six.run([&] { v6 = probeFamily(ctx, bases.v6, 6); });
    try {
      v4 = probeFamily(ctx, bases.v4, 4);
    } catch (...) {
    }
    six.wait();
    info.V6ms = v6.connectMs;
    info.V4ms = v4.connectMs;
    info.Works = ipv6Works(v6, v4, info.Address, info.Route);
  } catch (...) {
  }
  return info;
}

void countSiteFamilies(const std::vector<SiteResult>& sites, IPv6Info& out) {
  out.Sites = 0;
  out.SitesV6 = 0;
  for (const auto& s : sites) {
    if (s.Family == 0) continue;
    ++out.Sites;
    if (s.Family == 6) ++out.SitesV6;
  }
}

}  // namespace quorvel
