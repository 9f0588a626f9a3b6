// IPv6 on the computer and the line: which addresses count, the verdict from
// the two single-family requests, where those requests go, and the family a
// request really used, against the loopback network on both families.
#include "line/ipv6.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "line/services.h"
#include "netaccess/http.h"
#include "sites/probe.h"
#include "support/net_fixture.h"
#include "targets/config.h"

namespace quorvel {
namespace {

platform::IPv6Address addr(const char* text, bool temporary = false, bool deprecated = false, bool unusable = false) {
  platform::IPv6Address a;
  in6_addr bin{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, &bin), 1) << text;
  std::memcpy(a.bytes.data(), &bin, 16);
  a.temporary = temporary;
  a.deprecated = deprecated;
  a.unusable = unusable;
  a.adapter = "eth0";
  return a;
}

TEST(IPv6Addresses, OnlyAUsableGlobalAddressCounts) {
  struct Case {
    const char* what;
    platform::IPv6Address a;
    IPv6Kind kind;
    bool counts;
  };
  const Case cases[] = {
      {"global from the provider's prefix", addr("2a0d:6fc0:1c3:a00::5"), IPv6Kind::Global, true},
      {"global at the top of 2000::/3", addr("3fff:ffff::1"), IPv6Kind::Global, true},
      {"temporary (privacy) global", addr("2a02:14f:1fb:2f6e:8d1c:3b07:6e1a:91c4", true), IPv6Kind::Global, true},
      {"deprecated global", addr("2a02:14f:1fb:2f6e::77", false, true), IPv6Kind::Global, false},
      {"deprecated temporary", addr("2a02:14f:1fb:2f6e::78", true, true), IPv6Kind::Global, false},
      {"tentative or duplicate global", addr("2a02:14f:1fb:2f6e::79", false, false, true), IPv6Kind::Global, false},
      {"link-local", addr("fe80::1c2b:3aff:fe4d:5e6f"), IPv6Kind::LinkLocal, false},
      {"link-local, top of fe80::/10", addr("febf::1"), IPv6Kind::LinkLocal, false},
      {"site-local (fec0::/10) is none of them", addr("fec0::1"), IPv6Kind::Other, false},
      {"unique-local fd00::/8", addr("fd77::1"), IPv6Kind::UniqueLocal, false},
      {"unique-local fc00::/8", addr("fc00:1::1"), IPv6Kind::UniqueLocal, false},
      {"Teredo", addr("2001:0:53aa:64c:2c70:1234:abcd:ef01"), IPv6Kind::Transition, false},
      {"6to4", addr("2002:c000:204::1"), IPv6Kind::Transition, false},
      {"2001:db8::/32 is inside 2000::/3, not Teredo", addr("2001:db8::1"), IPv6Kind::Global, true},
      {"loopback", addr("::1"), IPv6Kind::Other, false},
      {"unspecified", addr("::"), IPv6Kind::Other, false},
      {"IPv4-mapped", addr("::ffff:192.0.2.1"), IPv6Kind::Other, false},
      {"multicast", addr("ff02::1"), IPv6Kind::Other, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ipv6Kind(c.a.bytes), c.kind) << c.what;
    EXPECT_EQ(usableGlobal(c.a), c.counts) << c.what;
  }
}

TEST(IPv6Addresses, PresenceNeedsAUsableGlobalAddressAndAnyDefaultRoute) {
  platform::IPv6Facts facts;
  facts.addresses = {addr("fe80::1"), addr("fd00::2"), addr("2a0d::3", false, true)};
  IPv6Info info;
  readIPv6Presence(facts, info);
  EXPECT_FALSE(info.Address);
  EXPECT_FALSE(info.Route);
  facts.addresses.push_back(addr("2a0d::4", true));
  facts.defaultRouteAdapters = {"wlan0"};
  readIPv6Presence(facts, info);
  EXPECT_TRUE(info.Address);
  EXPECT_TRUE(info.Route);
}

TEST(IPv6Verdict, FromBothRequestsAndThePresence) {
  const FamilyProbe none{};
  const FamilyProbe fast6{true, 21.5}, fast4{true, 20.1};
  const FamilyProbe slow6{true, 2900.0}, connectedNoAnswer{false, 19.0};
  struct Case {
    const char* what;
    FamilyProbe v6, v4;
    bool address, route;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {"dual stack", fast6, fast4, true, true, true},
      {"IPv6 answers though the address looked private (NAT66)", fast6, fast4, false, true, true},
      {"IPv6 answers while IPv4 does not", fast6, none, true, true, true},
      {"blackholed: address and route, nothing comes back", none, fast4, true, true, false},
      {"connects, then nothing (a path MTU fault)", connectedNoAnswer, fast4, true, true, false},
      {"answers, but seconds to connect", slow6, fast4, true, true, false},
      {"seconds on both families is the line, not IPv6", slow6, FamilyProbe{true, 2800.0}, true, true, true},
      {"no address: nothing to be broken", none, fast4, false, true, std::nullopt},
      {"no route: nothing to be broken", none, fast4, true, false, std::nullopt},
      {"IPv4 fails too: no reference", none, none, true, true, std::nullopt},
      {"slow IPv6 without an IPv4 answer", slow6, none, true, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ipv6Works(c.v6, c.v4, c.address, c.route), c.want) << c.what;
}

TEST(IPv6Verdict, SiteFamiliesCountOnlySitesThatAnswered) {
  std::vector<SiteResult> sites(5);
  sites[0].Family = 6;
  sites[1].Family = 4;
  sites[2].Family = 6;
  IPv6Info info;
  info.Sites = 99;
  countSiteFamilies(sites, info);
  EXPECT_EQ(info.Sites, 3);
  EXPECT_EQ(info.SitesV6, 2);
}

class TraceBasesTest : public ::testing::Test {
 protected:
  void TearDown() override { set(nullptr); }
  static void set(const char* v) {
#ifdef _WIN32
    _putenv_s("QUORVEL_TRACE_IP_URLS", v ? v : "");
#else
    if (v) ::setenv("QUORVEL_TRACE_IP_URLS", v, 1);
    else ::unsetenv("QUORVEL_TRACE_IP_URLS");
#endif
  }
};

TEST_F(TraceBasesTest, TwoBasesReplaceTheBuiltInOnes) {
  struct Case {
    const char* value;
    const char* v4;
    const char* v6;
  };
  const Case cases[] = {
      {nullptr, "https://1.1.1.1", "https://[2606:4700:4700::1111]"},
      {"", "https://1.1.1.1", "https://[2606:4700:4700::1111]"},
      {"http://127.0.0.1:8080/,https://[::1]:8443//", "http://127.0.0.1:8080", "https://[::1]:8443"},
      {"http://127.0.0.1:8080", "https://1.1.1.1", "https://[2606:4700:4700::1111]"},
      {"http://127.0.0.1:8080,", "https://1.1.1.1", "https://[2606:4700:4700::1111]"},
      {"a,b,c", "https://1.1.1.1", "https://[2606:4700:4700::1111]"},
  };
  for (const auto& c : cases) {
    set(c.value);
    TraceLiteralBases b = traceLiteralBases();
    EXPECT_EQ(b.v4, c.v4) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(b.v6, c.v6) << (c.value ? c.value : "(unset)");
  }
}

class IPv6NetTest : public test::NetTest {
 protected:
  bool haveV6() { return !net().info()["h2_v6"].is_null(); }
  std::string base(const char* server, const char* host) {
    std::string u = net().url(server, "", host);
    if (!u.empty() && u.back() == '/') u.pop_back();
    return u;
  }
};

TEST_F(IPv6NetTest, EachRequestDialsItsOwnFamilyOnly) {
  std::string v4 = base("h2", "127.0.0.1");
  FamilyProbe p = probeFamily(Context::background(), v4, 4);
  EXPECT_TRUE(p.answered);
  ASSERT_TRUE(p.connectMs);
  EXPECT_GE(*p.connectMs, 0.0);
  // An IPv4 address asked for over IPv6 alone has nowhere to go.
  p = probeFamily(Context::background(), v4, 6);
  EXPECT_FALSE(p.answered);
  EXPECT_FALSE(p.connectMs);
  if (!haveV6()) GTEST_SKIP() << "no ::1 on this machine";
  std::string v6 = base("h2_v6", "::1");
  p = probeFamily(Context::background(), v6, 6);
  EXPECT_TRUE(p.answered);
  EXPECT_TRUE(p.connectMs);
  p = probeFamily(Context::background(), v6, 4);
  EXPECT_FALSE(p.answered);
  EXPECT_FALSE(p.connectMs);
}

TEST_F(IPv6NetTest, ACertificateThatFailsVerificationStillCameOverThePath) {
  for (const char* server : {"expired", "other_ca_port"}) {
    FamilyProbe p = probeFamily(Context::background(), base(server, "127.0.0.1"), 4);
    EXPECT_TRUE(p.answered) << server;
    EXPECT_TRUE(p.connectMs) << server;
  }
  // A handshake the server refuses is no answer.
  FamilyProbe p = probeFamily(Context::background(), base("tls_alert", "127.0.0.1"), 4);
  EXPECT_FALSE(p.answered);
}

TEST_F(IPv6NetTest, ARefusedConnectionHasNoConnectTime) {
  FamilyProbe p = probeFamily(Context::background(), "http://127.0.0.1:" + std::to_string(net().port("closed")), 4);
  EXPECT_FALSE(p.answered);
  EXPECT_FALSE(p.connectMs);
}

// By name: "localhost" has both families, and only one of them listens at
// each server's port (Schannel under Wine checks names only, too).
TEST_F(IPv6NetTest, TheSiteProbeKeepsTheFamilyItsResponseCameOver) {
  Config cfg;
  SiteResult s = probeSite(Context::background(), cfg, "a", "a", net().url("h2", "/ok"), "il");
  ASSERT_TRUE(s.OK) << s.Err;
  EXPECT_EQ(s.Family, 4);
  s = probeSite(Context::background(), cfg, "b", "b", "http://127.0.0.1:" + std::to_string(net().port("closed")), "il");
  EXPECT_FALSE(s.OK);
  EXPECT_EQ(s.Family, 0);
  if (!haveV6()) GTEST_SKIP() << "no ::1 on this machine";
  s = probeSite(Context::background(), cfg, "c", "c", net().url("h2_v6", "/ok"), "il");
  ASSERT_TRUE(s.OK) << s.Err;
  EXPECT_EQ(s.Family, 6);
}

}  // namespace
}  // namespace quorvel
