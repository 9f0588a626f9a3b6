/*
 * Probes single addresses on the fixture's test servers and checks the record that comes back:
 * status, phase times, bytes, issuer, block verdict and error word. Each test takes a server's
 * address from net(), passes it to the probe helper and reads the SiteResult, where failures are
 * expected as a word in Err. Lookups go to the fixture's own DNS server, set before each test.
 * Time checks use loose bounds because they run on a real clock.
 */
#include "sites/probe.h"

#include <gtest/gtest.h>

#include "netaccess/resolver.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::NetTest;

class ProbeTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Invented names (block.qv.test) must never reach the system's DNS.
    useDNSServers({{"127.0.0.1", net().port("dns1")}});
  }
  SiteResult probe(const std::string& url, Context ctx = Context::background()) {
    return probeSite(ctx, cfg, "id", "Name", url, "il");
  }
  // The fixture object is new for each test, and so is this config. The host marker block.qv.test
  // is what the redirect in BlockPages relies on.
  Config cfg = [] {
    Config c;
    c.BlockMarkers = {"block.qv.test", "blockpage"};
    return c;
  }();
};

TEST_F(ProbeTest, SiteByAddressHasNoLookupPhase) {
#ifdef _WIN32
  GTEST_SKIP() << "Schannel checks a CA bundle against host names only, never an address";
#endif
  SiteResult r = probe(net().url("h2", "/ok", "127.0.0.1"));
  ASSERT_TRUE(r.OK) << r.Err;
  EXPECT_EQ(r.ID, "id");
  EXPECT_EQ(r.Group, "il");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.DNSms, 0);
  EXPECT_GE(r.TCPms, 0);  // a loopback connect may round to 0.0 ms
  EXPECT_GT(r.TLSms, 0);
  EXPECT_GT(r.TTFBms, 0);
  EXPECT_GE(r.TotalMs, r.TTFBms);
  EXPECT_EQ(r.Issuer, "Quorvel Test / Quorvel Test Root");
  EXPECT_EQ(r.Err, "");
}

// The lookup's time is kept whether the name was found or not; each name
// below is answered after 300 ms.
TEST_F(ProbeTest, NamedSiteThroughTheResolverTimesItsLookup) {
  useDNSServers({{"127.0.0.1", net().port("dns1")}});
  net().setDns({{"name", "slow-nx.qv.test"}, {"rcode", "NXDOMAIN"}, {"delay_ms", 300}});
  struct Case {
    const char* host;
    bool found;
  } cases[] = {{"slow.qv.test", true}, {"slow-nx.qv.test", false}};
  for (const auto& c : cases) {
    SiteResult r = probe(std::string("https://") + c.host + ":" + std::to_string(net().port("h2")) + "/ok");
    EXPECT_EQ(r.OK, c.found) << c.host << ": " << r.Err;
    // The bound lies 50 ms under the delay to leave room for timer error.
    EXPECT_GE(r.DNSms, 250) << c.host;
    if (c.found) {
      EXPECT_GE(r.TTFBms, r.DNSms) << c.host;
    } else {
      EXPECT_EQ(r.Err, "dns") << c.host;
      EXPECT_EQ(r.TTFBms, 0) << c.host;
    }
  }
}

TEST_F(ProbeTest, RedirectToAnotherHostKeepsFirstHopPhasesAndFinalIssuer) {
  // Phase times belong to the first hop and the issuer to the last, so TLSms is 0 here although
  // the record names an issuer.
  std::string target = net().url("issuer_two_o", "/ok");
  SiteResult r = probe(net().url("http", "/redirect/1?to=" + target));
  ASSERT_TRUE(r.OK) << r.Err;
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.TLSms, 0) << "the first hop was plain text";
  EXPECT_EQ(r.Issuer, "First Org Second Org / Two Org Issuing CA");
}

// The text is the organisation, a slash and the common name, with several organisations joined by
// a space. A missing part is left out along with its space, so a certificate with neither gives
// "/". That stays distinct from the empty text of a plain http site, which has no certificate at
// all.
TEST_F(ProbeTest, IssuerTextForms) {
  struct Case {
    const char* server;
    const char* issuer;
  } cases[] = {{"issuer_two_o", "First Org Second Org / Two Org Issuing CA"},
               {"issuer_cn_only", "/ Lone Name Issuing CA"},
               {"issuer_none", "/"},
               {"http", ""}};
  for (const auto& c : cases) {
    SiteResult r = probe(net().url(c.server, "/ok"));
    ASSERT_TRUE(r.OK) << c.server << " " << r.Err;
    EXPECT_EQ(r.Issuer, c.issuer) << c.server;
  }
}

TEST_F(ProbeTest, FiveRedirectsFollowedTheSixthIsTheAnswer) {
  // The request count at the end is exact, so requests made by earlier tests must not be in it.
  net().reset();
  SiteResult five = probe(net().url("h2", "/redirect/5"));
  EXPECT_EQ(five.Status, 200);
  SiteResult six = probe(net().url("h2", "/redirect/6?tag=six"));
  EXPECT_TRUE(six.OK);
  EXPECT_EQ(six.Status, 302);
  EXPECT_EQ(six.Err, "");
  auto stats = net().stats();
  int sixChain = 0;
  for (auto& [path, n] : stats["requests"].items())
    if (path.rfind("/redirect/", 0) == 0) sixChain += n.get<int>();
  EXPECT_EQ(sixChain, 5 + 6);  // 5 redirect requests of the first chain, 6 of the second
}

TEST_F(ProbeTest, BodyCapAndGzipBomb) {
  SiteResult big = probe(net().url("h2", "/bytes/1000000"));
  // The cap is 300 times 1024 bytes; the body offered is 1000000 long. Reaching the cap is no
  // failure, as the gzip case below shows with OK still true.
  EXPECT_EQ(big.Bytes, 307200);
  SiteResult bomb = probe(net().url("h2", "/gzipbomb"));
  EXPECT_TRUE(bomb.OK);
  EXPECT_EQ(bomb.Bytes, 307200);
  EXPECT_LT(bomb.TotalMs, 5000);
  SiteResult notFound = probe(net().url("h2", "/status/404"));
  EXPECT_TRUE(notFound.OK);
  EXPECT_EQ(notFound.Status, 404);
  EXPECT_EQ(notFound.Err, "");
}

TEST_F(ProbeTest, BlockPages) {
  EXPECT_TRUE(probe(net().url("h2", "/status/418")).Blocked);
  EXPECT_TRUE(probe(net().url("h2", "/block")).Blocked);
  std::string blockAddr = "https://block.qv.test:" + std::to_string(net().port("h2")) + "/bytes/500000";
  // The host reached by the redirect is one of the markers in cfg, while the address asked for is
  // not, so the verdict must look past the first address.
  SiteResult viaRedirect = probe(net().url("h2", "/redirect/1?to=" + blockAddr));
  EXPECT_TRUE(viaRedirect.Blocked) << viaRedirect.Err;
  EXPECT_FALSE(probe(net().url("h2", "/ok")).Blocked);
}

// An empty err in the table accepts any error word as long as there is one. A maxMs of 0 means
// that no time may be recorded, so TotalMs must be exactly 0. The 300 ms added to maxMs is slack
// for the wall time measured around the call.
TEST_F(ProbeTest, MisbehavingServersEndInTheSitesOwnRecord) {
  struct Case {
    const char* what;
    std::string url;
    std::string err;
    double minMs, maxMs;
  } cases[] = {
      {"completes TLS, never answers", net().url("tls_hang", "/"), "timeout", 5500, 6600},
      {"never starts TLS", net().url("tcp_hang", "/"), "timeout", 4500, 6600},
      {"refused", net().url("closed", "/"), "refused", 0, 1000},
      {"redirect loop", net().url("h2", "/loop"), "", 0, 2000},
      {"expired certificate", net().url("expired", "/"), "tls-cert", 0, 2000},
      {"certificate for another name", net().url("wrong_name", "/"), "tls-cert", 0, 2000},
      {"TLS 1.1 only", net().url("tls11", "/"), "", 0, 2000},
      {"unparsable address", "https://exa mple/", "", 0, 0},
  };
  for (const auto& c : cases) {
    auto t0 = Clock::now();
    SiteResult r = probe(c.url);
    double took = test::msSince(t0);
    EXPECT_LE(took, c.maxMs + 300) << c.what;
    if (std::string(c.what) == "redirect loop") {
      EXPECT_TRUE(r.OK) << "the sixth redirect is the answer";
      continue;
    }
    EXPECT_FALSE(r.OK) << c.what;
    EXPECT_FALSE(r.Err.empty()) << c.what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.Err, c.err) << c.what;
    }
    if (c.maxMs > 0) {
      EXPECT_GE(r.TotalMs, c.minMs) << c.what;
    } else {
      EXPECT_EQ(r.TotalMs, 0) << c.what;
    }
    // The handshake did finish, so its time must be kept although no answer followed.
    if (std::string(c.what) == "completes TLS, never answers") {
      EXPECT_GT(r.TLSms, 0);
      EXPECT_LT(r.TotalMs, 6100);
    }
  }
}

// A handshake that fails still ended: its time is kept, as is the connect's.
TEST_F(ProbeTest, FailedHandshakeKeepsItsPhase) {
#ifdef _WIN32
  GTEST_SKIP() << "Schannel has no handshake callbacks; libcurl times only handshakes that succeed";
#endif
  for (const char* server : {"expired", "wrong_name"}) {
    SiteResult r = probe(net().url(server, "/"));
    EXPECT_EQ(r.Err, "tls-cert") << server;
    EXPECT_GT(r.TLSms, 0) << server;
    EXPECT_GE(r.TotalMs, r.TLSms) << server;
  }
}

// A body that breaks off is not a failed probe: OK stays true, Err stays empty, and Bytes holds
// the 1000 that came.
TEST_F(ProbeTest, BrokenBodyStillCountsWhatArrived) {
  SiteResult r = probe(net().url("h1", "/reset"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Bytes, 1000);
}

TEST_F(ProbeTest, StageDeadlineCutsTheProbe) {
  // A server that stays silent after its handshake takes at least 5500 ms to time out in the table
  // above, so an end before 800 ms shows that the caller's deadline cut this probe.
  Context stage = Context::background().withTimeout(std::chrono::milliseconds(500));
  SiteResult r = probe(net().url("h2", "/hang"), stage);
  EXPECT_EQ(r.Err, "timeout");
  EXPECT_LT(r.TotalMs, 800);
}

}  // namespace
}  // namespace quorvel
