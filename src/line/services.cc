#include "line/services.h"

#include "platform/platform.h"

namespace quorvel {

namespace {

std::string baseFrom(const char* variable, const char* builtIn) {
  std::string v = platform::getEnv(variable);
  if (v.empty()) v = builtIn;
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

}  // namespace

std::string geoServiceBase() { return baseFrom("QUORVEL_GEOJS_URL", "https://get.geojs.io"); }
std::string fallbackServiceBase() { return baseFrom("QUORVEL_IPINFO_URL", "https://ipwho.is"); }
std::string traceServiceBase() { return baseFrom("QUORVEL_TRACE_URL", "https://www.cloudflare.com"); }
std::string registryServiceBase() { return baseFrom("QUORVEL_RIPESTAT_URL", "https://stat.ripe.net"); }

// The account endpoint answers only inside the filtering service's network,
// and any answer at all marks the line as one of its customers. The built-in
// name is under "internal", a suffix reserved for private use that never
// resolves on the public internet, so an outside line can never get an answer
// from it; a deployment inside that network sets its own host.
std::string accountServiceBase() { return baseFrom("QUORVEL_NETFREE_URL", "http://netfree.internal"); }

}  // namespace quorvel
