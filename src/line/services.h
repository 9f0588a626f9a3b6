// Where the line identification's outside services are reached: a built-in
// base address for each, which an environment variable replaces (for the
// loopback tests and for people who run their own mirrors). The variables are
// read at every call, so a test may set them just before identifying.
#pragma once

#include <string>

namespace quorvel {

// Short name the fallback service writes to NetInfo::Source.
inline constexpr const char* kFallbackSourceName = "ipwhois";

// Base addresses (scheme, host, optional port; no trailing slash). The paths
// of the calls are appended by their users.
std::string geoServiceBase();       // QUORVEL_GEOJS_URL
std::string fallbackServiceBase();  // QUORVEL_IPINFO_URL
std::string traceServiceBase();     // QUORVEL_TRACE_URL
std::string registryServiceBase();  // QUORVEL_RIPESTAT_URL
std::string accountServiceBase();   // QUORVEL_NETFREE_URL
std::string accountISPServiceBase();  // QUORVEL_NETFREE_GEO_URL

// Whole URLs of the reachability check's two requests: one by IP literal,
// whose certificate names that address, and one plain-HTTP connectivity
// check whose answer is known exactly (204, no body).
std::string reachIPURL();      // QUORVEL_REACH_IP_URL
std::string portalProbeURL();  // QUORVEL_PORTAL_URL
// The CDN trace reached by address, one base per family, so that neither
// needs a name lookup: QUORVEL_TRACE_IP_URLS holds "IPv4 base,IPv6 base";
// unless it holds two non-empty bases, the CDN's own resolver addresses,
// which answer the trace path too.
struct TraceLiteralBases {
  std::string v4;
  std::string v6;
};
TraceLiteralBases traceLiteralBases();

}  // namespace quorvel
