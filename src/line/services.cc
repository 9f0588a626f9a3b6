#include "line/services.h"

#include "platform/platform.h"

namespace quorvel {

namespace {

std::string withoutSlashes(std::string v) {
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

std::string baseFrom(const char* variable, const char* builtIn) {
  std::string v = platform::getEnv(variable);
  if (v.empty()) v = builtIn;
  return withoutSlashes(v);
}

}  // namespace

std::string geoServiceBase() { return baseFrom("QUORVEL_GEOJS_URL", "https://get.geojs.io"); }
std::string fallbackServiceBase() { return baseFrom("QUORVEL_IPINFO_URL", "https://ipwho.is"); }
std::string traceServiceBase() { return baseFrom("QUORVEL_TRACE_URL", "https://www.cloudflare.com"); }
std::string registryServiceBase() { return baseFrom("QUORVEL_RIPESTAT_URL", "https://stat.ripe.net"); }

// The filtering service's own API host: its name resolves and answers only
// on the service's lines.
std::string accountServiceBase() { return baseFrom("QUORVEL_NETFREE_URL", "https://api.internal.netfree.link"); }

// The same service's public host, which tells the provider it sees on the
// line the request arrives on; its user endpoint above carries no provider.
std::string accountISPServiceBase() { return baseFrom("QUORVEL_NETFREE_GEO_URL", "https://netfree.link"); }

std::string reachIPURL() {
  std::string v = platform::getEnv("QUORVEL_REACH_IP_URL");
  return v.empty() ? "https://1.1.1.1/cdn-cgi/trace" : v;
}

std::string portalProbeURL() {
  std::string v = platform::getEnv("QUORVEL_PORTAL_URL");
  return v.empty() ? "http://connectivitycheck.gstatic.com/generate_204" : v;
}

TraceLiteralBases traceLiteralBases() {
  std::string v = platform::getEnv("QUORVEL_TRACE_IP_URLS");
  size_t comma = v.find(',');
  if (comma != std::string::npos && v.find(',', comma + 1) == std::string::npos) {
    TraceLiteralBases b{withoutSlashes(v.substr(0, comma)), withoutSlashes(v.substr(comma + 1))};
    if (!b.v4.empty() && !b.v6.empty()) return b;
  }
  return {"https://1.1.1.1", "https://[2606:4700:4700::1111]"};
}

}  // namespace quorvel
