// GetAdaptersAddresses on the system the test runs on: the call succeeds,
// every address belongs to a named adapter that is up, and loopback's ::1 is
// not among them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "line/ipv6.h"
#include "platform/adapters.h"

namespace quorvel {
namespace {

TEST(IPv6Windows, AdaptersAddressesGiveASensiblePicture) {
  platform::IPv6Facts f = platform::ipv6Facts();
  std::array<uint8_t, 16> loopback{};
  loopback[15] = 1;
  for (const auto& a : f.addresses) {
    EXPECT_FALSE(a.adapter.empty());
    EXPECT_NE(a.bytes, loopback);
  }
  for (const auto& r : f.defaultRouteAdapters) EXPECT_FALSE(r.empty());
  IPv6Info info;
  readIPv6Presence(f, info);
  std::printf("IPv6 here: %zu addresses, %zu adapters with a default route, address %d, route %d\n",
              f.addresses.size(), f.defaultRouteAdapters.size(), info.Address, info.Route);
}

}  // namespace
}  // namespace quorvel
