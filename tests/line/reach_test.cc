// The reachability check: the verdict from its facts, the reading of the
// connectivity check's answer, the console's words, and the whole check
// against the loopback test network (the gateway kept on loopback too).
#include "line/reach.h"

#include <gtest/gtest.h>

#include <string>

#include "netaccess/http.h"
#include "netaccess/netenv.h"
#include "netaccess/resolver.h"
#include "netaccess/tls.h"
#include "platform/platform.h"
#include "result/json_writer.h"
#include "support/testnet.h"

namespace quorvel {
namespace {

using test::TestNet;
using P = ProbeAnswer;

TEST(ReachVerdict, OneVerdictForEachSetOfFacts) {
  struct Row {
    const char* what;
    ReachFacts facts;  // link, route, dnsOk, ipOk, probe
    const char* verdict;
  };
  const Row rows[] = {
      {"ordinary line", {true, true, true, true, P::Expected}, "ok"},
      {"slow resolver that does answer", {true, true, true, true, P::Expected}, "ok"},
      {"filtered line: the check gets a block page", {true, true, true, true, P::BlockPage}, "ok"},
      {"filtered line that also blocks the address", {true, true, true, false, P::BlockPage}, "ok"},
      {"check endpoint down, names and address answer", {true, true, true, true, P::None}, "ok"},
      {"cable out", {false, false, false, false, P::None}, "no-link"},
      {"no link wins over anything else", {false, true, true, true, P::Other}, "no-link"},
      {"link without a default route", {true, false, false, false, P::None}, "no-route"},
      {"hotel portal: own address for every name", {true, true, true, true, P::Other}, "portal"},
      {"portal taking ports 80 and 443", {true, true, true, false, P::Other}, "portal"},
      {"hung DNS relay, line up", {true, true, false, true, P::None}, "no-dns"},
      {"nothing beyond the router", {true, true, true, false, P::None}, "no-internet"},
      {"no names, no address", {true, true, false, false, P::None}, "no-internet"},
  };
  for (const auto& r : rows) EXPECT_EQ(reachVerdict(r.facts), r.verdict) << r.what;
}

Config withMarkers() {
  Config c;
  c.BlockMarkers = {"netfree.link/block", "blockpage"};
  return c;
}

TEST(ReachProbe, ReadsTheConnectivityChecksAnswer) {
  const std::string url = "http://check.example/generate_204";
  struct Row {
    const char* what;
    int status;
    const char* location;
    const char* contentType;
    const char* body;
    P answer;
    const char* host;
  };
  const Row rows[] = {
      {"the known answer", 204, "", "", "", P::Expected, ""},
      {"204 with a body is not it", 204, "", "text/html", "<html>login</html>", P::Other, "check.example"},
      {"200 login page in its place", 200, "", "text/html", "<html>Sign in</html>", P::Other, "check.example"},
      {"redirect to the login page", 302, "http://login.hotel.example:8080/portal?x=1", "", "", P::Other,
       "login.hotel.example"},
      {"relative redirect stays on the host that answered", 302, "/login", "", "", P::Other, "check.example"},
      {"redirect to a filter's block page", 302, "https://netfree.link/block/?u=x", "", "", P::BlockPage, ""},
      {"block page in the body", 200, "", "text/html; charset=utf-8", "<p>blockpage</p>", P::BlockPage, ""},
      {"status 418", 418, "", "", "", P::BlockPage, ""},
  };
  for (const auto& r : rows) {
    std::string host;
    EXPECT_EQ(readProbeAnswer(withMarkers(), url, r.status, r.location, r.contentType, r.body, host), r.answer)
        << r.what;
    EXPECT_EQ(host, r.host) << r.what;
  }
}

TEST(ReachConsole, SaysTheReasonInOneLine) {
  ReachInfo r;
  r.Verdict = "ok";
  EXPECT_EQ(reachConsoleLine(r), "");
  r.Verdict = "no-dns";
  EXPECT_EQ(reachConsoleLine(r), "  ! No internet: the DNS server does not answer, though the line does");
  r.Verdict = "portal";
  r.PortalHost = "login.hotel.example\x1b[2J";
  EXPECT_EQ(reachConsoleLine(r), "  ! A login page holds the line (login.hotel.example[2J): sign in there, then run "
                                 "the test again");
  r.Verdict = "no-internet";
  EXPECT_NE(reachConsoleLine(r).find("neither the router"), std::string::npos);
  r.GatewayMs = 1.5;
  EXPECT_NE(reachConsoleLine(r).find("the router answers"), std::string::npos);
  for (const char* v : {"no-link", "no-route"}) {
    r.Verdict = v;
    EXPECT_EQ(reachConsoleLine(r).rfind("  ! ", 0), 0u) << v;
  }
}

TEST(ReachRecord, AppendedLastWithEveryFact) {
  Result r;
  r.TLSUntrusted = UntrustedTLS{};
  const std::string without = toJSON(r);
  r.Reach = ReachInfo{"portal", true, true, std::nullopt, true, 12.3, false, "login.hotel.example"};
  const std::string with = toJSON(r);
  EXPECT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  EXPECT_EQ(with.substr(without.size() - 1),
            ",\"reach\":{\"verdict\":\"portal\",\"link\":true,\"route\":true,\"gateway_ms\":null,\"dns_ok\":true,"
            "\"dns_ms\":12.3,\"ip_ok\":false,\"portal_host\":\"login.hotel.example\"}}");
  r.Reach->GatewayMs = 0.4;
  EXPECT_NE(toJSON(r).find("\"gateway_ms\":0.4,"), std::string::npos);
}

// The whole check on loopback: the connectivity check, the request by
// address and both lookups go to the test network, the gateway to 127.0.0.1.
class ReachCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once = [] {
      httpGlobalInit();
      resolverGlobalInit();
      useDNSServers({{"127.0.0.1", TestNet::get().port("dns1")}});
      std::string pem;
      int count = 0;
      if (platform::readFile(TestNet::get().caFile(), pem)) netenv::setTrustedPool(tls::certificatePool(pem, count));
      return true;
    }();
    (void)once;
  }
  void SetUp() override {
    net().reset();
    ::setenv("QUORVEL_REACH_GATEWAY", "127.0.0.1", 1);
    ::setenv("QUORVEL_REACH_IP_URL", net().url("h2", "/cdn-cgi/trace", "127.0.0.1").c_str(), 1);
    ::setenv("QUORVEL_PORTAL_URL", net().url("http", "/generate_204", "check.qv.test").c_str(), 1);
    ::setenv("QUORVEL_TRACE_URL", net().url("h2", "", "trace.qv.test").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"QUORVEL_REACH_GATEWAY", "QUORVEL_REACH_IP_URL", "QUORVEL_PORTAL_URL", "QUORVEL_TRACE_URL"})
      ::unsetenv(v);
  }
  TestNet& net() { return TestNet::get(); }
  ReachOutcome check() { return checkReach(Context::background(), withMarkers()); }
};

TEST_F(ReachCheckTest, AnsweredLineIsOkAndItsTraceIsKept) {
  ReachOutcome o = check();
  EXPECT_TRUE(o.info.DNSOk);
  EXPECT_TRUE(o.info.IPOk);
  EXPECT_TRUE(o.info.GatewayMs.has_value()) << "127.0.0.1 answers an echo or refuses a connection";
  EXPECT_EQ(o.info.PortalHost, "");
#ifndef _WIN32
  // (curl's Schannel checks a certificate against a pool of the caller's by
  // DNS names only, so there the address's own certificate is refused: still
  // an answer, but no text.)
  EXPECT_NE(o.ipAnswer.find("\nip=127.0.0.1"), std::string::npos) << "answer: [" << o.ipAnswer << "]";
#endif
  // This machine's own link and route decide the rest.
  EXPECT_EQ(o.info.Verdict, reachVerdict(ReachFacts{o.info.Link, o.info.Route, true, true, P::Expected}));
}

TEST_F(ReachCheckTest, SlowResolverThatAnswersStillCounts) {
  for (const char* name : {"check.qv.test", "trace.qv.test"})
    net().setDns({{"name", name}, {"a", {"127.0.0.1"}}, {"delay_ms", 1200}});
  ReachOutcome o = check();
  EXPECT_TRUE(o.info.DNSOk);
  EXPECT_GE(o.info.DNSms, 1100);
  EXPECT_EQ(o.info.PortalHost, "");
}

TEST_F(ReachCheckTest, SilentResolverWithTheAddressAnswering) {
  for (const char* name : {"check.qv.test", "trace.qv.test"}) net().setDns({{"name", name}, {"drop", true}});
  auto t0 = Clock::now();
  ReachOutcome o = check();
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_FALSE(o.info.DNSOk);
  EXPECT_TRUE(o.info.IPOk);
  EXPECT_LT(took, 4.0) << "the budget bounds the wait";
  if (o.info.Link && o.info.Route) {
    EXPECT_EQ(o.info.Verdict, "no-dns");
  }
}

TEST_F(ReachCheckTest, RedirectToALoginPageIsAPortalAndNamesItsHost) {
  ::setenv("QUORVEL_PORTAL_URL",
           net().url("http", "/redirect/1?to=http%3A%2F%2Flogin.hotel.qv.test%2Fwelcome", "check.qv.test").c_str(), 1);
  ReachOutcome o = check();
  EXPECT_EQ(o.info.PortalHost, "login.hotel.qv.test");
  if (o.info.Link && o.info.Route) {
    EXPECT_EQ(o.info.Verdict, "portal");
  }
}

TEST_F(ReachCheckTest, BlockPageIsNoPortal) {
  ::setenv("QUORVEL_PORTAL_URL", net().url("http", "/block", "check.qv.test").c_str(), 1);
  ReachOutcome o = check();
  EXPECT_EQ(o.info.PortalHost, "");
  if (o.info.Link && o.info.Route) {
    EXPECT_EQ(o.info.Verdict, "ok");
  }
}

TEST_F(ReachCheckTest, WhatAnswersByAddress) {
  struct Row {
    const char* server;
    bool ok;
  };
  // A portal's certificate shown for the address is still an answer of the
  // line; a refused connection or a hung one is none.
  for (const Row& r : {Row{"portal", true}, Row{"closed", false}, Row{"tcp_hang", false}}) {
    ::setenv("QUORVEL_REACH_IP_URL", net().url(r.server, "/cdn-cgi/trace", "127.0.0.1").c_str(), 1);
    ReachOutcome o = check();
    EXPECT_EQ(o.info.IPOk, r.ok) << r.server;
    EXPECT_EQ(o.ipAnswer, "") << r.server;
  }
}

}  // namespace
}  // namespace quorvel
