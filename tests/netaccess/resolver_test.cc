// The process-wide resolver against DNS servers on different loopback
// addresses: each lookup goes to the server whose turn it is, and that
// server's answer is the one taken.
#include "netaccess/resolver.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "netaccess/address.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::msSince;

class ResolverTest : public test::NetTest {
 protected:
  // The servers that received queries, one entry per run of queries to the
  // same server (a lookup asks for A and AAAA in one go).
  std::vector<std::string> serversInOrder() {
    auto log = net().dnsLog();
    std::vector<std::string> runs;
    for (auto& s : log["order"])
      if (runs.empty() || runs.back() != s.get<std::string>()) runs.push_back(s.get<std::string>());
    return runs;
  }
  bool haveV6() { return net().info()["dns6"].is_number_integer(); }
};

TEST_F(ResolverTest, EachLookupGoesToTheNextServerAndTakesItsAnswer) {
  std::vector<std::pair<std::string, int>> servers = {{"127.0.0.1", net().port("dns1")},
                                                      {"127.0.0.2", net().port("dns3")}};
  std::vector<std::string> want = {"dns1", "dns3"};
  if (haveV6()) {
    servers.push_back({"::1", net().port("dns6")});
    want.push_back("dns6");
  }
  // An entry that is not an address (a port written into it) takes its turns too.
  servers.push_back({"192.0.2.1:53", 53});
  useDNSServers(servers);
  net().reset();
  std::vector<std::string> wantOrder;
  for (size_t i = 0; i < 2 * servers.size(); ++i) {
    size_t turn = i % servers.size();
    bool bad = turn == servers.size() - 1;
    auto t0 = Clock::now();
    Lookup l = lookupHost(Context::background().withTimeout(std::chrono::seconds(4)), "v4.qv.test", false);
    double ms = msSince(t0);
    if (bad) {
      EXPECT_NE(l.err.find("192.0.2.1:53"), std::string::npos) << "lookup " << i << ": " << l.err;
      EXPECT_LT(ms, 100.0) << "lookup " << i << " fails without waiting";
      continue;
    }
    wantOrder.push_back(want[turn]);
    EXPECT_EQ(l.err, "") << "lookup " << i << " through " << want[turn];
    EXPECT_EQ(l.names, std::vector<std::string>{"127.0.0.1"}) << "lookup " << i;
    EXPECT_LT(ms, 1000.0) << "lookup " << i << " through " << want[turn] << " waited for a retry";
  }
  EXPECT_EQ(serversInOrder(), wantOrder);
}

// A server that does not answer is not the end of a lookup: the others are
// asked after it, in rotation order.
TEST_F(ResolverTest, ALookupFallsBackOnTheNextServer) {
  useDNSServers({{"127.0.0.1", net().port("closed")}, {"127.0.0.2", net().port("dns3")}});
  for (int i = 0; i < 2; ++i) {
    Lookup l = lookupHost(Context::background().withTimeout(std::chrono::seconds(5)), "v4.qv.test", true);
    EXPECT_EQ(l.err, "") << "lookup " << i;
    EXPECT_EQ(l.names, std::vector<std::string>{"127.0.0.1"});
  }
}

// With three servers and the middle one dead, the lookup whose turn falls on
// it goes on to the server after it, not back to the first of the list: over
// one round the third server answers twice and the first once. (With two
// servers both orders agree.)
TEST_F(ResolverTest, FallbackAfterADeadServerFollowsTheRotation) {
  net().setDns({{"name", "who.qv.test"}, {"server", "dns1"}, {"a", {"192.0.2.1"}}});
  net().setDns({{"name", "who.qv.test"}, {"server", "dns3"}, {"a", {"192.0.2.3"}}});
  useDNSServers({{"127.0.0.1", net().port("dns1")},
                 {"127.0.0.1", net().port("closed")},
                 {"127.0.0.2", net().port("dns3")}});
  std::map<std::string, int> answeredBy;
  for (int i = 0; i < 3; ++i) {
    Lookup l = lookupHost(Context::background().withTimeout(std::chrono::seconds(5)), "who.qv.test", true);
    ASSERT_EQ(l.err, "") << "lookup " << i;
    ASSERT_EQ(l.names.size(), 1u) << "lookup " << i;
    ++answeredBy[l.names[0]];
  }
  EXPECT_EQ(answeredBy, (std::map<std::string, int>{{"192.0.2.1", 1}, {"192.0.2.3", 2}}));
  net().reset();
}

TEST_F(ResolverTest, BracketedIPv6ServerWithItsPort) {
  if (!haveV6()) GTEST_SKIP() << "no ::1 on this machine";
  std::string entry = "[::1]:" + std::to_string(net().port("dns6"));
  useDNS({entry});
  auto servers = resolverServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(joinHostPort(servers[0].address, servers[0].port), entry);
  EXPECT_EQ(servers[0].address, "::1");
  EXPECT_EQ(servers[0].family, 6);
  Lookup l = lookupHost(Context::background().withTimeout(std::chrono::seconds(4)), "v6.qv.test", false);
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(l.names, std::vector<std::string>{"::1"});
}

// The reverse name is the first name of the PTR answer, not the last one
// (which c-ares makes the host name).
TEST_F(ResolverTest, ReverseLookupListsThePTRNamesInTheirOrder) {
  useDNSServers({{"127.0.0.2", net().port("dns3")}});
  net().setDns({{"name", "7.2.0.192.in-addr.arpa"},
                {"ptr", {"host.ftth.qv.test.", "alias.qv.test.", "third.qv.test."}}});
  Lookup l = lookupAddr(Context::background().withTimeout(std::chrono::seconds(3)), "192.0.2.7");
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(l.names, (std::vector<std::string>{"host.ftth.qv.test", "alias.qv.test", "third.qv.test"}));
}

}  // namespace
}  // namespace quorvel
