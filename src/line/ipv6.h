// IPv6 on this computer and its line: whether the computer holds a global
// IPv6 address and a default route, whether IPv6 carries a connection to the
// CDN trace endpoint as IPv4 does (one request over each family alone, by
// address), and how many of stage 1's sites answered over IPv6.
//
// Why it matters: a computer with an IPv6 address tries IPv6 first on every
// new connection to a name that has both families. When the IPv6 path is
// broken, each such connection waits (kHappyEyeballsDelay in this program,
// far longer in programs without a fallback) before IPv4 is tried.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netaccess/context.h"
#include "platform/adapters.h"
#include "result/result.h"

namespace quorvel {

// Each family's request: its connect limit and its whole deadline.
inline constexpr std::chrono::seconds kIPv6ProbeConnectTimeout{3};
inline constexpr std::chrono::seconds kIPv6ProbeTimeout{4};
// An IPv6 connection this slow, and slower than IPv4's by more than the
// happy-eyeballs delay, loses every race to IPv4: IPv6 works only on paper.
inline constexpr std::chrono::milliseconds kIPv6SlowConnect{1000};

enum class IPv6Kind {
  Global,       // 2000::/3 outside the transition prefixes below
  LinkLocal,    // fe80::/10: on the local link only
  UniqueLocal,  // fc00::/7: private, routed inside one network only
  Transition,   // 2001::/32 (Teredo), 2002::/16 (6to4): tunnels systems rank below IPv4
  Other         // unspecified, loopback, multicast, IPv4-mapped, the rest
};
IPv6Kind ipv6Kind(const std::array<uint8_t, 16>& address);

// A global address that new connections may use from: temporary addresses
// count, deprecated and tentative or duplicate ones do not.
bool usableGlobal(const platform::IPv6Address& address);

// Address and Route of out from what the system lists.
void readIPv6Presence(const platform::IPv6Facts& facts, IPv6Info& out);

// One family's request to the trace endpoint.
struct FamilyProbe {
  bool answered = false;            // a response arrived, any status, or a certificate that failed verification
  std::optional<double> connectMs;  // TCP connect, ms; none when it connected nowhere
};

// The verdict of IPv6Info::Works from the two requests and the presence.
std::optional<bool> ipv6Works(const FamilyProbe& v6, const FamilyProbe& v4, bool address, bool route);

// GETs base + "/cdn-cgi/trace" over one family alone (6 or 4), direct.
FamilyProbe probeFamily(const Context& ctx, const std::string& base, int family);

// Presence, both requests side by side and the verdict; the site counts are
// left to countSiteFamilies. Never throws; ends within kIPv6ProbeTimeout.
IPv6Info checkIPv6(const Context& ctx);

// SitesV6 and Sites of out from stage 1's results.
void countSiteFamilies(const std::vector<SiteResult>& sites, IPv6Info& out);

}  // namespace quorvel
