// What Linux lists of IPv6: the address flags of /proc/net/if_inet6 and the
// default routes of /proc/net/ipv6_route, read from texts in the kernel's
// own layout, and the verdict they give together.
#include <gtest/gtest.h>

#include <string>

#include "line/ipv6.h"
#include "platform/adapters.h"

namespace quorvel {
namespace {

// One line per case: the address flags (IFA_F_*) in the fifth column.
TEST(IPv6Posix, AddressFlagsDecideWhichAddressesCount) {
  const std::string text =
      "00000000000000000000000000000001 01 80 10 80       lo\n"
      "fe8000000000000002163efffe6a1b2c 02 40 20 80     eth0\n"  // link-local
      "fd4c2b8a91e3000100000000000000a1 02 40 00 80     eth0\n"  // unique-local
      "2a0d6fc001c30a000000000000000005 02 40 00 80     eth0\n"  // global, permanent
      "2a0d6fc001c30a008d1c3b076e1a91c4 02 40 00 01     eth0\n"  // temporary
      "2a0d6fc001c30a000000000000000077 02 40 00 20     eth0\n"  // deprecated
      "2a0d6fc001c30a000000000000000078 02 40 00 21     eth0\n"  // deprecated temporary
      "2a0d6fc001c30a000000000000000079 02 40 00 40     eth0\n"  // tentative
      "2a0d6fc001c30a00000000000000007a 02 40 00 88     eth0\n"  // duplicate (DAD failed)
      "2a0d6fc001c30a00000000000000007b 02 40 00 02   wlp2s0\n"  // no DAD: usable
      "not an address line\n"
      "2a0d6fc001c30a00 02 40 00 80     eth0\n";
  auto list = platform::parseIfInet6(text);
  ASSERT_EQ(list.size(), 9u) << "loopback and malformed lines are skipped";
  struct Want {
    bool temporary, deprecated, unusable, counts;
    const char* adapter;
  };
  const Want want[] = {
      {false, false, false, false, "eth0"},  {false, false, false, false, "eth0"},
      {false, false, false, true, "eth0"},   {true, false, false, true, "eth0"},
      {false, true, false, false, "eth0"},   {true, true, false, false, "eth0"},
      {false, false, true, false, "eth0"},   {false, false, true, false, "eth0"},
      {false, false, false, true, "wlp2s0"},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].temporary, want[i].temporary) << i;
    EXPECT_EQ(list[i].deprecated, want[i].deprecated) << i;
    EXPECT_EQ(list[i].unusable, want[i].unusable) << i;
    EXPECT_EQ(usableGlobal(list[i]), want[i].counts) << i;
    EXPECT_EQ(list[i].adapter, want[i].adapter) << i;
  }
  EXPECT_EQ(list[2].bytes[0], 0x2a);
  EXPECT_EQ(list[2].bytes[15], 0x05);
}

TEST(IPv6Posix, OnlyUsableDefaultRoutesCount) {
  const std::string head = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 ";
  const std::string text =
      // an on-link prefix and a host route are no default
      "2a0d6fc001c30a000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
      "2a0d6fc001c30a000000000000000005 80 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000000 00000002 00000000 80200001     eth0\n" +
      // the kernel's rejecting default on loopback
      head + "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n" +
      // a default that rejects on another device
      head + "00000000000000000000000000000000 00000400 00000001 00000000 00000201     dummy0\n" +
      // a default that is not up
      head + "fe800000000000000000000000000001 00000400 00000001 00000000 00000002     eth9\n" +
      // the router's default, twice (two routers on one link), and one on Wi-Fi
      head + "fe80000000000000021122fffe334455 00000400 00000002 00000000 00000003     eth0\n" +
      head + "fe80000000000000021122fffe334466 00000400 00000002 00000000 00000003     eth0\n" +
      head + "fe80000000000000021122fffe334477 00000600 00000002 00000000 00000003   wlp2s0\n" +
      "garbage\n";
  EXPECT_EQ(platform::parseIPv6DefaultRoutes(text), (std::vector<std::string>{"eth0", "wlp2s0"}));
  EXPECT_TRUE(platform::parseIPv6DefaultRoutes(head + "00000000000000000000000000000000 ffffffff 00000001 "
                                                      "00000000 00200200       lo\n")
                  .empty());
}

// The machine's own lists read without a fault, and nothing of loopback in them.
TEST(IPv6Posix, ThisMachinesListsReadCleanly) {
  platform::IPv6Facts f = platform::ipv6Facts();
  for (const auto& a : f.addresses) EXPECT_NE(a.adapter, "lo");
  for (const auto& r : f.defaultRouteAdapters) EXPECT_NE(r, "lo");
}

}  // namespace
}  // namespace quorvel
