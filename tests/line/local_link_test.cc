// The adapter walk and the interface-type table, with an adapter source the
// test scripts: the same code decides on Windows and elsewhere.
#include "line/local_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using platform::Adapter;
using platform::AdapterListing;

const std::vector<Adapter> kAdapters = {
    {"lo", 24, {"127.0.0.1"}},
    {"eth0", 6, {"0.0.0.0"}},
    {"wlan0", 71, {"10.0.0.5", "192.168.1.20"}},
    {"wwan0", 243, {"100.64.0.9"}},
    {"wwan1", 244, {"100.64.1.9"}},
    {"tun0", 53, {"10.8.0.2"}},
    {"eth1", 6, {"192.168.1.20"}},  // same address as wlan0: the earlier adapter decides
};

TEST(LinkTypeTest, AdapterWithLocalAddressDecides) {
  struct Case {
    const char* local;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.20", "wifi"},  // second address of wlan0, before eth1
      {"10.0.0.5", "wifi"},
      {"100.64.0.9", "cellular"},
      {"100.64.1.9", "cellular"},
      {"10.8.0.2", ""},      // a VPN tunnel
      {"127.0.0.1", ""},     // loopback is no link type
      {"172.16.0.1", ""},    // no adapter carries it
      {"192.168.1.2", ""},   // a prefix of an address is no match
  };
  for (const auto& c : cases) EXPECT_EQ(linkTypeFor(c.local, kAdapters), c.want) << c.local;
  EXPECT_EQ(linkTypeFor("10.0.0.1", {{"eth0", 6, {"10.0.0.1"}}}), "ethernet");
}

TEST(LinkTypeTest, TypeTable) {
  EXPECT_EQ(linkTypeName(6), "ethernet");
  EXPECT_EQ(linkTypeName(71), "wifi");
  EXPECT_EQ(linkTypeName(243), "cellular");
  EXPECT_EQ(linkTypeName(244), "cellular");
  // 242 and 245 catch a range that is one too wide around 243 and 244; 24, 53 and 131 are the
  // types of the loopback and tunnel adapters in these tests.
  for (uint32_t other : {0u, 1u, 23u, 24u, 53u, 131u, 242u, 245u}) EXPECT_EQ(linkTypeName(other), "") << other;
}

// A listing source that answers from a script and records the sizes offered.
struct ScriptedSource {
  explicit ScriptedSource(std::vector<AdapterListing> a) : answers(std::move(a)) {}
  std::vector<AdapterListing> answers;
  std::vector<uint32_t> sizes;
  // The size is recorded before the answer is picked, so the first call reads answers[0]. Past the
  // end of the script at() throws, which fails the test on a call too many.
  AdapterListing operator()(uint32_t size) {
    sizes.push_back(size);
    AdapterListing a = answers.at(sizes.size() - 1);
    return a;
  }
};

AdapterListing overflow(uint32_t needed) { return AdapterListing{111, needed, {}}; }
AdapterListing ok(std::vector<Adapter> list) { return AdapterListing{0, 0, std::move(list)}; }

TEST(FetchAdaptersTest, BufferOverflowThenSuccess) {
  ScriptedSource src{{overflow(23000), ok(kAdapters)}};
  // std::ref keeps src itself in use; a copy would record the sizes in its own vector and leave
  // src.sizes empty for the check below.
  auto got = fetchAdapters(std::ref(src));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), kAdapters.size());
  EXPECT_EQ(linkTypeFor("10.0.0.5", *got), "wifi");
  EXPECT_EQ(src.sizes, (std::vector<uint32_t>{15000, 23000}));
}

TEST(FetchAdaptersTest, AtMostThreeCalls) {
  ScriptedSource src{{overflow(20000), overflow(30000), ok(kAdapters)}};
  auto got = fetchAdapters(std::ref(src));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(src.sizes, (std::vector<uint32_t>{15000, 20000, 30000}));

  // A success waits behind the three overflows, so a fourth call would return a list. No value and
  // three recorded sizes show that the limit stopped it.
  ScriptedSource tooMany{{overflow(20000), overflow(30000), overflow(40000), ok(kAdapters)}};
  EXPECT_FALSE(fetchAdapters(std::ref(tooMany)).has_value());
  EXPECT_EQ(tooMany.sizes.size(), 3u);
}

TEST(FetchAdaptersTest, OtherErrorsGiveNothing) {
  for (uint32_t code : {232u /* no data */, 87u /* invalid parameter */, 1u}) {
    // The failed answer carries a full list and a success stands next in the script: using the
    // list despite the code, or calling again, would give a value and fail the test.
    ScriptedSource src{{AdapterListing{code, 0, kAdapters}, ok(kAdapters)}};
    EXPECT_FALSE(fetchAdapters(std::ref(src)).has_value()) << code;
    EXPECT_EQ(src.sizes.size(), 1u) << code;
  }
  ScriptedSource late{{overflow(20000), AdapterListing{8, 0, {}}}};
  EXPECT_FALSE(fetchAdapters(std::ref(late)).has_value());
}

TEST(FetchAdaptersTest, EmptyListIsNoMatch) {
  // Success with no adapters differs from failure: the optional holds an empty vector, and the
  // lookup in it gives the empty type.
  ScriptedSource src{{ok({})}};
  auto got = fetchAdapters(std::ref(src));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(linkTypeFor("10.0.0.5", *got), "");
}

TEST(LocalLinkTypeTest, AnswersOneOfTheFourValues) {
  std::string t = localLinkType();
  EXPECT_TRUE(t == "" || t == "ethernet" || t == "wifi" || t == "cellular") << t;
}

Adapter adapter(const char* name, uint32_t type, std::vector<std::string> ipv4, bool hardware, bool up,
                std::optional<uint32_t> metric = std::nullopt) {
  Adapter a{name, type, std::move(ipv4), 0};
  a.hardware = hardware;
  a.up = up;
  a.defaultRouteMetric = metric;
  return a;
}

// The link under the route: the route's own card, or the card under a VPN.
TEST(CarrierTest, TheHardwareUnderTheRoute) {
  Adapter wifi = adapter("wlan0", 71, {"192.168.1.20"}, true, true, 600);
  Adapter cable = adapter("eth0", 6, {"10.0.0.7"}, true, true, 100);
  // The metrics of this card and the next two, 50, 10 and 10, undercut wlan0's 600. A choice by
  // metric alone would pick one of them over the card that can carry traffic.
  Adapter unplugged = adapter("eth1", 6, {"10.1.0.7"}, true, false, 50);
  Adapter noAddress = adapter("eth2", 6, {"0.0.0.0"}, true, true, 10);
  Adapter selfAssigned = adapter("eth3", 6, {"169.254.3.4"}, true, true, 10);
  Adapter tap = adapter("tap0", 6, {"10.8.0.2"}, false, true);
  Adapter wg = adapter("wg0", 131, {"10.66.0.2"}, false, true);
  Adapter bridge = adapter("vEthernet", 6, {"192.168.1.30"}, false, true, 15);
  Adapter docker = adapter("docker0", 6, {"172.17.0.1"}, false, true);
  // Its metric of 700 loses to eth0's 100, so in the row that holds both, hostRoute alone can make
  // wlan1 the carrier.
  Adapter serverRoute = adapter("wlan1", 71, {"192.168.5.20"}, true, true, 700);
  serverRoute.hostRoute = true;
  struct Case {
    const char* what;
    Adapter route;
    std::vector<Adapter> all;
    const char* carrier;
    // vpn tells whether the route's adapter runs over another card; real is false where the
    // carrier's own kind and speed must not be reported as the link's.
    bool vpn, real;
  } cases[] = {
      {"Wi-Fi", wifi, {wifi, cable, docker}, "wlan0", false, true},
      {"a TAP VPN over Wi-Fi", tap, {tap, wifi, docker}, "wlan0", true, true},
      {"a tunnel VPN: the lowest default route's card", wg, {wg, wifi, cable}, "eth0", true, true},
      {"a VPN that replaced the default route: the first card with an address", wg,
       {wg, adapter("wlan0", 71, {"192.168.1.20"}, true, true), adapter("eth0", 6, {"10.0.0.7"}, true, true)}, "wlan0",
       true, true},
      {"the card with the route toward the tunnel's server", wg, {wg, cable, serverRoute}, "wlan1", true, true},
      {"cards that are down, without an address or self-assigned carry nothing", tap,
       {tap, unplugged, noAddress, selfAssigned, wifi}, "wlan0", true, true},
      // A virtual switch's or a bridge's port holds no address: no VPN, and
      // the virtual adapter's own kind and speed are not a link's.
      {"Hyper-V's switch over the cable", bridge, {bridge, noAddress}, "vEthernet", false, false},
      {"a container: no card at all", docker, {docker}, "docker0", false, true},
  };
  for (const auto& c : cases) {
    Carrier got = carrierOf(c.route, c.all);
    EXPECT_EQ(got.adapter.name, c.carrier) << c.what;
    EXPECT_EQ(got.vpn, c.vpn) << c.what;
    EXPECT_EQ(got.real, c.real) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
