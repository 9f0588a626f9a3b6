#include "line/dns_check.h"

#include <algorithm>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "line/text.h"
#include "netaccess/address.h"
#include "platform/adapters.h"
#include "platform/platform.h"
#include "platform/task_group.h"
#include "result/ascii.h"
#include "result/labels.h"

namespace quorvel {

namespace {

bool isIPv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool isIPv6(const std::string& s) {
  in6_addr a{};
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// "ADDR", "IPv4:port", "[IPv6]:port" or a bare IPv6 address.
bool parseAddr(const std::string& text, std::string& addr, int& port) {
  auto hp = splitHostPort(trimSpace(text), 53);
  if (!hp) return false;
  // A host with a colon came in brackets or alone: it must be IPv6; one
  // without, alone or before a port, IPv4.
  if (familyOf(hp->host) == 6 ? !isIPv6(hp->host) : !isIPv4(hp->host)) return false;
  addr = hp->host;
  port = hp->port;
  return true;
}

std::string shown(const DnsServerPlan& s) { return s.port == 53 ? s.addr : joinHostPort(s.addr, s.port); }

// The textbook median: the middle time, or the mean of the two middle ones
// for an even count.
std::optional<double> meanOfMiddles(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool answered(const DnsAnswer& a) { return a.status == labels::kAnswer || a.status == labels::kNxdomain; }

// A label no resolver can have in its cache.
std::string randomLabel() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[24];
  std::snprintf(buf, sizeof buf, "qv-%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

void askOne(const Context& ctx, const DnsServerPlan& plan, const DnsNames& names, DnsServerFigures& out) {
  int missedInARow = 0;
  auto missed = [&](const DnsAnswer& a) {
    bool none = a.status == labels::kTimeout || a.status == labels::kDnsError;
    missedInARow = none ? missedInARow + 1 : 0;
    return missedInARow >= 2;
  };
  if (plan.who != PublicDns::None) {
    DnsIdentityQuestion q = identityQuestion(plan.who);
    out.identity = askServer(ctx, plan.addr, plan.port, q.name, q.cls, DnsType::TXT, kDnsQuestionLimit);
    if (missed(out.identity) || ctx.done()) return;
  }
  std::vector<double> cached, uncached;
  for (size_t round = 0; round < names.cached.size(); ++round) {
    for (bool fresh : {false, true}) {
      if (ctx.done()) break;
      std::string name = fresh ? randomLabel() + "." + names.uncachedZone : names.cached[round];
      DnsAnswer a = askServer(ctx, plan.addr, plan.port, name, DnsClass::Internet, DnsType::A, kDnsQuestionLimit);
      if (ctx.done() && a.status == labels::kTimeout) break;  // the budget ended, not the server
      ++out.asked;
      if (answered(a)) (fresh ? uncached : cached).push_back(a.ms);
      else ++out.figures.Failed;
      if (missed(a)) break;
    }
    if (missedInARow >= 2) break;
  }
  out.figures.CachedMs = meanOfMiddles(cached);
  out.figures.UncachedMs = meanOfMiddles(uncached);
}

}  // namespace

std::vector<DnsServer> ownDnsServers() {
  if (!resolverInstalled()) return systemDnsServers();
  std::vector<DnsServer> out;
  for (const auto& server : resolverServers())
    if (server.family != 0) out.push_back(server);
  return out;
}

DnsIdentityQuestion identityQuestion(PublicDns who) {
  switch (who) {
    case PublicDns::Cloudflare:
      return {"whoami.cloudflare", DnsClass::Chaos};
    case PublicDns::Google:
      return {"o-o.myaddr.l.google.com", DnsClass::Internet};
    case PublicDns::Quad9:
      return {"id.server", DnsClass::Chaos};
    case PublicDns::None:
      break;
  }
  return {"", DnsClass::Internet};
}

std::vector<DnsServerPlan> dnsCheckPlan(const std::vector<DnsServer>& own, bool withIPv6,
                                        const std::string& override) {
  std::vector<DnsServerPlan> ownPlan, publicPlan;
  for (const auto& server : own) ownPlan.push_back({server.address, server.port, true, PublicDns::None});
  if (trimSpace(override).empty()) {
    publicPlan = {{"1.1.1.1", 53, false, PublicDns::Cloudflare},
                  {"8.8.8.8", 53, false, PublicDns::Google},
                  {"9.9.9.9", 53, false, PublicDns::Quad9}};
    if (withIPv6) {
      publicPlan.push_back({"2606:4700:4700::1111", 53, false, PublicDns::Cloudflare});
      publicPlan.push_back({"2001:4860:4860::8888", 53, false, PublicDns::Google});
      publicPlan.push_back({"2620:fe::fe", 53, false, PublicDns::Quad9});
    }
  } else {
    std::vector<DnsServerPlan> ownOverride;
    size_t i = 0;
    while (i <= override.size()) {
      size_t j = override.find(',', i);
      if (j == std::string::npos) j = override.size();
      std::string entry = trimSpace(override.substr(i, j - i));
      i = j + 1;
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string who = trimSpace(entry.substr(0, eq));
      DnsServerPlan p;
      if (who == "own") p.own = true;
      else if (who == "cloudflare") p.who = PublicDns::Cloudflare;
      else if (who == "google") p.who = PublicDns::Google;
      else if (who == "quad9") p.who = PublicDns::Quad9;
      else continue;
      if (!parseAddr(entry.substr(eq + 1), p.addr, p.port)) continue;
      (p.own ? ownOverride : publicPlan).push_back(p);
    }
    if (!ownOverride.empty()) ownPlan = std::move(ownOverride);
  }
  ownPlan.insert(ownPlan.end(), publicPlan.begin(), publicPlan.end());
  return ownPlan;
}

DnsCheck checkDNS(const Context& ctx, const std::vector<DnsServerPlan>& plan, const DnsNames& names) {
  DnsCheck out;
  out.servers.resize(plan.size());
  // A server whose thread cannot start is asked here, within the same budget.
  platform::TaskGroup workers;
  for (size_t i = 0; i < plan.size(); ++i) {
    out.servers[i].figures.Addr = shown(plan[i]);
    out.servers[i].figures.Own = plan[i].own;
    out.servers[i].who = plan[i].who;
    workers.run([&, i] { askOne(ctx, plan[i], names, out.servers[i]); });
  }
  workers.wait();
  return out;
}

DnsCheck checkLineDNS(const Context& ctx) {
  // A connected UDP socket only picks a route: nothing is sent.
  bool v6 = platform::routeTowardIPv6("2606:4700:4700::1111");
  return checkDNS(ctx, dnsCheckPlan(ownDnsServers(), v6, platform::getEnv("QUORVEL_PUBLIC_DNS")));
}

std::optional<bool> interceptedBy(PublicDns who, const DnsAnswer& id, const std::string& publicIP,
                                  const std::string& publicIP4) {
  if (id.status.empty() || id.status == labels::kTimeout || id.status == labels::kDnsError) return std::nullopt;
  if (id.status != labels::kAnswer) return true;  // NXDOMAIN, refused, server failure: not that resolver's answer
  auto own = [&](const std::string& a) { return a == publicIP || a == publicIP4; };
  auto knownFamily = [&](const std::string& a) {
    bool v6 = a.find(':') != std::string::npos;
    for (const auto* p : {&publicIP, &publicIP4})
      if (!p->empty() && (p->find(':') != std::string::npos) == v6) return true;
    return false;
  };
  switch (who) {
    case PublicDns::Cloudflare: {
      if (id.txt.size() != 1) return true;
      const std::string& a = id.txt[0];
      if (!isIPv4(a) && !isIPv6(a)) return true;
      return knownFamily(a) && !own(a);
    }
    case PublicDns::Google: {
      bool sawAddress = false;
      for (const auto& t : id.txt) {
        if (!isIPv4(t) && !isIPv6(t)) continue;  // e.g. the client-subnet line
        sawAddress = true;
        if (own(t)) return true;
      }
      return !sawAddress;
    }
    case PublicDns::Quad9: {
      if (id.txt.size() != 1) return true;
      std::string n = asciiLower(id.txt[0]);
      if (!n.empty() && n.back() == '.') n.pop_back();
      const std::string zone = ".rrdns.pch.net";
      return !(n.size() > zone.size() && n.compare(n.size() - zone.size(), zone.size(), zone) == 0);
    }
    case PublicDns::None:
      break;
  }
  return std::nullopt;
}

DnsResult dnsResult(const DnsCheck& check, const std::string& publicIP, const std::string& publicIP4) {
  DnsResult out;
  std::optional<bool> verdict;
  for (const auto& s : check.servers) {
    out.Servers.push_back(s.figures);
    if (s.who == PublicDns::None) continue;
    auto v = interceptedBy(s.who, s.identity, publicIP, publicIP4);
    if (!v) continue;
    if (*v) verdict = true;
    else if (!verdict) verdict = false;
  }
  out.Intercepted = verdict;
  return out;
}

}  // namespace quorvel
