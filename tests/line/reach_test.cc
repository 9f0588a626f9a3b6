// The reachability check: the verdict from its facts, the reading of the
// connectivity check's answer, the console's words, and the whole check
// against the loopback test network (the gateway kept on loopback too).
#include "line/reach.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "line/dns_check.h"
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

// The table fixes the order in which facts win. A missing link comes before a missing route, and
// signs of a portal come before the DNS and address results: with dnsOk false and ipOk true the
// verdict is no-dns, but the same facts with another host's certificate at the address give
// portal.
TEST(ReachVerdict, OneVerdictForEachSetOfFacts) {
  struct Row {
    const char* what;
    ReachFacts facts;  // link, route, dnsOk, ipOk, probe, sites {total, answered, otherName}, ipOtherName, proxy
    const char* verdict;
  };
  // unknown has a total of zero, which stands for sites that were not tested, as opposed to
  // noneOpen, where 20 were tried and none answered. Both must lead to the same verdict when the
  // other facts already explain the failure.
  const SitesOutcome unknown{}, allOpen{20, 20, 0}, noneOpen{20, 0, 0};
  // Fields left out at the end of a row take their defaults: no sites tested, no foreign
  // certificate at the address, no proxy. The proxy rows therefore spell out every field before
  // the last one.
  const Row rows[] = {
      {"ordinary line", {true, true, true, true, P::Expected}, "ok"},
      {"ordinary line, sites open", {true, true, true, true, P::Expected, allOpen}, "ok"},
      {"filtered line: the check gets a block page", {true, true, true, true, P::BlockPage}, "ok"},
      {"filtered line that also blocks the address", {true, true, true, false, P::BlockPage}, "ok"},
      {"check endpoint down, names and address answer", {true, true, true, true, P::None}, "ok"},
      {"cable out", {false, false, false, false, P::None}, "no-link"},
      {"cable out, every site failed", {false, false, false, false, P::None, noneOpen}, "no-link"},
      {"no link wins over anything else", {false, true, true, true, P::Other}, "no-link"},
      {"link without a default route", {true, false, false, false, P::None}, "no-route"},
      {"hotel portal: own address for every name", {true, true, true, true, P::Other}, "portal"},
      {"hotel portal, every site failed", {true, true, true, true, P::Other, noneOpen}, "portal"},
      {"portal taking ports 80 and 443", {true, true, true, false, P::Other}, "portal"},
      {"portal's certificate on most sites", {true, true, true, true, P::Other, {20, 0, 17}}, "portal"},
      {"walled garden letting the check through", {true, true, true, true, P::Expected, {20, 2, 12}}, "portal"},
      {"walled garden, half the sites meet its certificate", {true, true, true, true, P::Expected, {20, 10, 10}},
       "portal"},
      {"portal dropping outside DNS: its certificate for the address",
       {true, true, false, true, P::None, {20, 0, 0}, true}, "portal"},
      {"hung DNS relay, line up", {true, true, false, true, P::None}, "no-dns"},
      {"hung DNS relay, every site failed", {true, true, false, true, P::None, noneOpen}, "no-dns"},
      {"nothing beyond the router", {true, true, true, false, P::None}, "no-internet"},
      {"no names, no address", {true, true, false, false, P::None}, "no-internet"},
      {"no names, no address, no site", {true, true, false, false, P::None, noneOpen}, "no-internet"},
      {"proxy answers by address, its resolver knows only its own names",
       {true, true, false, true, P::None, unknown, false, true}, "ok"},
      {"proxy in use answers nothing", {true, true, false, false, P::None, unknown, false, true}, "no-internet"},
  };
  for (const auto& r : rows) EXPECT_EQ(reachVerdict(r.facts), r.verdict) << r.what;
}

// A working line reads wrong when one reader or one probe errs: the sites
// that opened overrule them all.
TEST(ReachVerdict, SitesThatOpenedNeverGetAFailureVerdict) {
  struct Row {
    const char* what;
    ReachFacts facts;
  };
  // The shares go down to 1 site of 20, so a single opened site is enough to overrule failed
  // readers. The limit is the share of foreign certificates: 10 of 20 in the table above still
  // means a portal, while 1 of 20 here does not.
  const SitesOutcome allOpen{20, 20, 0}, mostOpen{20, 14, 0}, oneOpen{20, 1, 0};
  // Each row breaks a different fact, or several at once, and keeps at least one opened site.
  // Without sites the same facts would often give a failure: link false alone gives no-link in the
  // table above.
  const Row rows[] = {
      {"the check's answer an empty 200 read wrong", {true, true, true, true, P::Other, allOpen}},
      {"a filter's or an office proxy's own page for the check", {true, true, true, true, P::Other, mostOpen}},
      {"the check's host failing (503)", {true, true, true, true, P::None, allOpen}},
      {"explicit proxy, resolver knowing only internal names", {true, true, false, true, P::None, allOpen, false, true}},
      {"explicit proxy, every lookup and the address failing", {true, true, false, false, P::None, allOpen, false, true}},
      {"slow line (1 s round trip): nothing answered within the check", {true, true, false, false, P::None, mostOpen}},
      {"link reader missing the adapter", {false, false, false, false, P::None, allOpen}},
      {"route reader missing the route", {true, false, true, true, P::Expected, allOpen}},
      {"one site's certificate for another name", {true, true, true, true, P::Expected, {20, 18, 1}}},
      {"a filter's certificate for the address, sites open", {true, true, true, true, P::Expected, allOpen, true}},
      {"only one site opened, nothing else answered", {true, true, false, false, P::None, oneOpen}},
  };
  for (const auto& r : rows) EXPECT_EQ(reachVerdict(r.facts), "ok") << r.what;
}

TEST(ReachVerdict, SitesAsTheVerdictCountsThem) {
  // Builds a site's result from just the fields that the count reads. seen tells whether a
  // certificate was presented at all, and namesHost whether it was made out to the site that was
  // asked for.
  auto site = [](bool ok, bool blocked, const char* err, bool seen, const char* issuer, bool namesHost,
                 const char* name = "") {
    SiteResult s;
    s.OK = ok;
    s.Blocked = blocked;
    s.Err = err;
    s.PresentedSeen = seen;
    s.PresentedIssuer = issuer;
    s.PresentedNamesHost = namesHost;
    s.PresentedName = name;
    return s;
  };
  // Traced through the count: the opened site and the blocked one are the 2 answered, since a
  // block page also proves that the line works. Portal CA appears twice and Other CA once among
  // the foreign certificates, so otherName is 2, not 3. Filter CA names the right host, and the
  // last two sites presented nothing, so none of these count as foreign.
  std::vector<SiteResult> sites = {
      site(true, false, "", false, "", false),
      site(false, true, "", false, "", false),
      site(false, false, "tls-cert", true, "Portal CA", false, "login.hotel.example"),
      site(false, false, "tls-cert", true, "Portal CA", false, "login.hotel.example"),
      site(false, false, "tls-cert", true, "Other CA", false, "aaa.example"),
      site(false, false, "tls-cert", true, "Filter CA", true),
      site(false, false, "tls-cert", false, "", false),
      site(false, false, "dns", false, "", false),
  };
  SitesOutcome o = sitesOutcome(sites);
  // Failed sites stay in the total, including the one that failed on DNS, because the verdict
  // weighs otherName as a share of all the sites tried.
  EXPECT_EQ(o.total, 8);
  EXPECT_EQ(o.answered, 2);
  EXPECT_EQ(o.otherName, 2) << "one certificate: the commonest issuer among those naming another host";
  // The host must come from the same group of certificates that won the count, so aaa.example,
  // which sorts first by name, must not appear.
  EXPECT_EQ(o.otherNameHost, "login.hotel.example");
}

// The host the user is sent to sign in at: the one the check named, else
// the one the portal's certificate names, never a few sites' own.
TEST(ReachVerdict, ThePortalsHostFromTheCheckOrItsCertificate) {
  struct Row {
    const char* what;
    ProbeReading probe;
    SitesOutcome sites;
    bool ipOther;
    const char* verdict;
    const char* host;
  };
  // The sources of the host have an order: the check's own answer, then the sites' certificate
  // when it is met widely, as with 15 or 20 sites of 20, then the address's certificate. With 3 of
  // 20 the verdict is still portal because of the check's answer, but the host stays empty rather
  // than sending the user to one site's name.
  const Row rows[] = {
      {"the check's redirect wins", {P::Other, "login.hotel.example", true}, {20, 0, 20, "cert.hotel.example"}, true,
       "portal", "login.hotel.example"},
      {"a page naming nothing: the sites' certificate", {P::Other, "", true}, {20, 0, 20, "cert.hotel.example"},
       false, "portal", "cert.hotel.example"},
      {"walled garden", {P::Expected, "", true}, {20, 1, 15, "garden.example"}, false, "portal", "garden.example"},
      {"a few sites' certificate is theirs", {P::Other, "", true}, {20, 0, 3, "one.site.example"}, false, "portal",
       ""},
      {"only the address met it", {P::None, "", false}, {20, 0, 0, ""}, true, "portal", "addr.portal.example"},
      {"no portal, no host", {P::Expected, "", true}, {20, 20, 0, ""}, false, "ok", ""},
  };
  for (const auto& r : rows) {
    ReachOutcome o;
    // The verdict and the portal's host start empty, since decideReach fills in both. Link, route
    // and DNS are all good here, so a portal verdict can come only from the probe, the sites or
    // the address. A foreign certificate at the address also means that the address did not
    // answer, hence the negated ipOther.
    o.info = ReachInfo{"", true, true, 1.0, true, 5, !r.ipOther, ""};
    o.ipOtherName = r.ipOther;
    o.ipOtherNameHost = r.ipOther ? "addr.portal.example" : "";
    decideReach(o, r.probe, r.sites);
    EXPECT_EQ(o.info.Verdict, r.verdict) << r.what;
    EXPECT_EQ(o.info.PortalHost, r.host) << r.what;
  }
}

// Behind a proxy the public resolvers see the line's own address, not the
// proxy's: comparing with the proxy's would call a clean path intercepted.
TEST(ReachVerdict, TheLinesOwnAddressIsNeverTheProxys) {
  NetInfo identified;
  identified.IP = "198.51.100.7";  // the proxy's egress
  identified.IP4 = "198.51.100.7";
  ReachOutcome o;
  // Without a proxy the identified address is the line's own and is passed through. The pair holds
  // the address of either family first and the IPv4 address second.
  EXPECT_EQ(lineOwnAddress(o, identified), std::make_pair(std::string("198.51.100.7"), std::string("198.51.100.7")));
  o.proxy = true;
  // The answer is text of one key=value pair a line. The h= line also holds an address, so the
  // reader has to go by the ip key and not take the first address it meets.
  o.directAnswer = "fl=1\nh=1.1.1.1\nip=203.0.113.5\nts=1\n";
  EXPECT_EQ(lineOwnAddress(o, identified), std::make_pair(std::string("203.0.113.5"), std::string("203.0.113.5")));
  o.directAnswer = "ip=2001:db8::5\n";
  // An IPv6 answer fills the first half and leaves the IPv4 half empty. Falling back to the
  // identified IPv4 address would bring the proxy's egress back in.
  EXPECT_EQ(lineOwnAddress(o, identified), std::make_pair(std::string("2001:db8::5"), std::string()));
  o.directAnswer = "";
  EXPECT_EQ(lineOwnAddress(o, identified), std::make_pair(std::string(), std::string())) << "unknown, not the proxy's";

  // What the resolver check then makes of Cloudflare's answer naming the line.
  DnsServerFigures cf;
  cf.who = PublicDns::Cloudflare;
  cf.identity = DnsAnswer{"answer", 9, {"203.0.113.5"}};
  DnsCheck check{{cf}};
  o.directAnswer = "ip=203.0.113.5\n";
  auto [ip, ip4] = lineOwnAddress(o, identified);
  // The same check is judged twice. Against the line's address the two sides agree and nothing is
  // intercepted; against the proxy's egress they differ, and a clean path would be reported as
  // intercepted.
  EXPECT_EQ(dnsResult(check, ip, ip4).Intercepted, false);
  EXPECT_EQ(dnsResult(check, identified.IP, identified.IP4).Intercepted, true) << "the fault this avoids";
}

// The two markers serve different places: the one with a slash matches the target of a redirect,
// the other the text of a page. The rows on block pages depend on both.
Config withMarkers() {
  Config c;
  c.BlockMarkers = {"netfree.link/block", "blockpage"};
  return c;
}

TEST(ReachProbe, ReadsTheConnectivityChecksAnswer) {
  // The host of this URL matters as well as the status: a redirect that stays on check.example is
  // still a portal's answer but gives no host to sign in at, and the comparison ignores case.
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
  // Block markers are looked for before the status is judged: a 302, a 200 and a 403 all become
  // BlockPage when one matches, though without it the first two would be Other and the 403 None.
  // In a page the first link with a host of its own wins, except that a meta refresh goes ahead of
  // an ordinary link.
  const Row rows[] = {
      {"the known answer", 204, "", "", "", P::Expected, ""},
      {"204 is open whatever follows it", 204, "", "text/html", "<html>login</html>", P::Expected, ""},
      {"empty 200: a transparent proxy's 204", 200, "", "text/html", "", P::Expected, ""},
      {"200 login page without a link names no host", 200, "", "text/html", "<html>Sign in</html>", P::Other, ""},
      {"redirect to the login page", 302, "http://login.hotel.example:8080/portal?x=1", "", "", P::Other,
       "login.hotel.example"},
      {"307 to the login page", 307, "https://wifi.example/auth", "", "", P::Other, "wifi.example"},
      {"relative redirect names no host", 302, "/login", "", "", P::Other, ""},
      {"redirect to the check's own host, any case", 302, "http://CHECK.example/x", "", "", P::Other, ""},
      {"another 2xx", 206, "", "", "partial", P::Other, ""},
      {"511 with a link", 511, "", "text/html",
       "<html><body>Network authentication required. <a class='x' href=\"https://auth.cafe.example/login?r=1\">"
       "Sign in</a> <a href='http://second.example/'>x</a></body></html>",
       P::Other, "auth.cafe.example"},
      {"200 with a meta refresh", 200, "", "text/html",
       "<html><head><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL='http://portal.train.example/welcome'\">"
       "</head><body><a href='http://help.example/'>help</a></body></html>",
       P::Other, "portal.train.example"},
      {"200 with a form's action", 200, "", "text/html",
       "<form method=post action=\"https://guest.office.example/auth\"><input name=u></form>", P::Other,
       "guest.office.example"},
      {"a relative first link falls to the form", 200, "", "text/html",
       "<a href=\"/terms\">terms</a><abbr href='http://no.example/'></abbr><form action='//gate.example/go'>",
       P::Other, "gate.example"},
      {"a data- attribute is no link", 200, "", "text/html", "<a data-href='http://no.example/'>x</a>", P::Other, ""},
      {"403 of a filter or an office proxy", 403, "", "text/html", "<html>Access denied</html>", P::None, ""},
      {"404", 404, "", "", "", P::None, ""},
      {"503 of the check's host", 503, "", "text/html", "<html>Service unavailable</html>", P::None, ""},
      {"redirect to a filter's block page", 302, "https://netfree.link/block/?u=x", "", "", P::BlockPage, ""},
      {"block page in the body", 200, "", "text/html; charset=utf-8", "<p>blockpage</p>", P::BlockPage, ""},
      {"block page with a 403", 403, "", "text/html", "<p>blockpage</p>", P::BlockPage, ""},
      {"status 418", 418, "", "", "", P::BlockPage, ""},
  };
  for (const auto& r : rows) {
    // The output starts with old text, so a row that expects no host also proves that the reader
    // clears it instead of leaving the caller's earlier value in place.
    std::string host = "left over";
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
  // The host comes from the network and is printed to a terminal, so control bytes have to go. The
  // escape byte is dropped and the printable rest, [2J, stays as harmless text.
  r.PortalHost = "login.hotel.example\x1b[2J";
  EXPECT_EQ(reachConsoleLine(r), "  ! A login page holds the line (login.hotel.example[2J): sign in there, then run "
                                 "the test again");
  r.Verdict = "no-internet";
  // The verdict stays no-internet in both checks, and GatewayMs alone changes the wording: unset,
  // the router is counted among what is silent; at 1.5 the line says that the router answers.
  EXPECT_NE(reachConsoleLine(r).find("neither the router"), std::string::npos);
  r.GatewayMs = 1.5;
  EXPECT_NE(reachConsoleLine(r).find("the router answers"), std::string::npos);
  for (const char* v : {"no-link", "no-route"}) {
    r.Verdict = v;
    // rfind with a start position of 0 can match only at the beginning, so this tests the prefix
    // and leaves the rest of the wording free.
    EXPECT_EQ(reachConsoleLine(r).rfind("  ! ", 0), 0u) << v;
  }
}

TEST(ReachRecord, AppendedLastWithEveryFact) {
  Result r;
  // This optional part is filled in first so that the record already ends in one; reach must then
  // come after it as well.
  r.TLSUntrusted = UntrustedTLS{};
  const std::string without = toJSON(r);
  r.Reach = ReachInfo{"portal", true, true, std::nullopt, true, 12.3, false, "login.hotel.example"};
  const std::string with = toJSON(r);
  // Leaving off the last character removes the closing brace. Everything before it must be the
  // same with and without reach, so the new key may only add to the end of the record and not move
  // or change earlier ones.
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
    // The static local runs its initialiser once in a process, even if the suite is set up again,
    // so the global set-up of HTTP and the resolver is not repeated.
    static bool once = [] {
      httpGlobalInit();
      resolverGlobalInit();
      useDNSServers({{"127.0.0.1", TestNet::get().port("dns1")}});
      std::string pem;
      int count = 0;
      // The test network's certificates are issued by its own CA, so the pool must hold that CA
      // for the ordinary https answers to verify. When the file can't be read, the pool is left as
      // it was.
      if (platform::readFile(TestNet::get().caFile(), pem)) netenv::setTrustedPool(tls::certificatePool(pem, count));
      return true;
    }();
    (void)once;
  }
  void SetUp() override {
    // The reset comes first, because scripts and DNS answers of an earlier test would otherwise
    // still apply. A test that needs another address overwrites the variable after this.
    net().reset();
    ::setenv("QUORVEL_REACH_GATEWAY", "127.0.0.1", 1);
    ::setenv("QUORVEL_REACH_IP_URL", net().url("h2", "/cdn-cgi/trace", "127.0.0.1").c_str(), 1);
    ::setenv("QUORVEL_PORTAL_URL", net().url("http", "/generate_204", "check.qv.test").c_str(), 1);
    ::setenv("QUORVEL_TRACE_URL", net().url("h2", "", "trace.qv.test").c_str(), 1);
  }
  void TearDown() override {
    // The variables belong to the whole process, so leaving them set would point later tests in
    // the same binary at this network.
    for (const char* v : {"QUORVEL_REACH_GATEWAY", "QUORVEL_REACH_IP_URL", "QUORVEL_PORTAL_URL", "QUORVEL_TRACE_URL"})
      ::unsetenv(v);
  }
  TestNet& net() { return TestNet::get(); }
  // The check as a run makes it: the connectivity check beside the rest,
  // the verdict with what the sites did.
  ReachOutcome check(const SitesOutcome& sites = {}) {
    ProbeReading probe;
    // The thread writes to probe by reference while checkReach runs on this one. Nothing here may
    // read probe before the join, which also makes a slow answer count instead of being cut off.
    std::thread beside([&] { probe = connectivityCheck(Context::background(), withMarkers()); });
    ReachOutcome o = checkReach(Context::background(), withMarkers());
    beside.join();
    // The verdict comes last, as it needs the facts from checkReach, the probe's reading and the
    // sites together. With the default sites nothing was tested, and the first two decide.
    decideReach(o, probe, sites);
    return o;
  }
  // Takes the answer without a path and adds a path of its own, then points the connectivity check
  // at it. The script is in place before the address changes, so a request can't arrive ahead of
  // its answer.
  void probeAnswers(const nlohmann::json& answer) {
    nlohmann::json plan = answer;
    plan["path"] = "/portal-check";
    net().script(plan);
    ::setenv("QUORVEL_PORTAL_URL", net().url("http", "/portal-check", "check.qv.test").c_str(), 1);
  }
  ProbeReading probe() { return connectivityCheck(Context::background(), withMarkers()); }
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
  // The resolver waits 1200 ms; the bound of 1100 leaves room for timer differences while still
  // showing that the delay was measured and not skipped.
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
  // The extra second covers starting the threads and the loopback requests. Without a budget the
  // dropped lookups would hold the check for as long as the resolver keeps waiting.
  EXPECT_LT(took, std::chrono::duration<double>(kReachBudget).count() + 1.0) << "the budget bounds the wait";
  // The link and route are read from the machine that runs the test. Without either one, no-link
  // or no-route would come first, so the verdict is checked only where both exist.
  if (o.info.Link && o.info.Route) {
    EXPECT_EQ(o.info.Verdict, "no-dns");
  }
}

TEST_F(ReachCheckTest, RedirectToALoginPageIsAPortalAndNamesItsHost) {
  ::setenv("QUORVEL_PORTAL_URL",
           net().url("http", "/redirect/1?to=http%3A%2F%2Flogin.hotel.qv.test%2Fwelcome", "check.qv.test").c_str(), 1);
  ReachOutcome o = check();
  // The expected name is the host in the percent-encoded target of the redirect, so the check has
  // to read the redirect itself and report where it leads.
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
    // Names and the address still answer here, so a blocked check says something about the filter
    // and nothing about the line: the verdict stays ok.
    EXPECT_EQ(o.info.Verdict, "ok");
  }
}

TEST_F(ReachCheckTest, WhatAnswersByAddress) {
  struct Row {
    const char* server;
    bool ok;
  };
  // A certificate that names the address but is not trusted (a filter
  // re-signing) is still the line answering; a portal's certificate, for
  // another host, is a portal's sign instead; a refused connection or a
  // hung one is no answer.
  struct Case {
    const char* server;
    bool ok, otherName;
    const char* host;
  };
  for (const Case& r : {Case{"other_ca_port", true, false, ""}, Case{"portal", false, true, "login.portal.invalid"},
                        Case{"closed", false, false, ""}, Case{"tcp_hang", false, false, ""}}) {
    ::setenv("QUORVEL_REACH_IP_URL", net().url(r.server, "/cdn-cgi/trace", "127.0.0.1").c_str(), 1);
    // checkReach runs alone, without the connectivity check or decideReach, because these rows
    // look only at the facts gathered from the address.
    ReachOutcome o = checkReach(Context::background(), withMarkers());
    EXPECT_EQ(o.info.IPOk, r.ok) << r.server;
    EXPECT_EQ(o.ipOtherName, r.otherName) << r.server;
    EXPECT_EQ(o.ipOtherNameHost, r.host) << r.server;
    // The text stays empty even for other_ca_port, where IPOk is true: an untrusted certificate
    // proves that something answered, but its content is not kept.
    EXPECT_EQ(o.ipAnswer, "") << r.server;
  }
}

// Each kind of answer the connectivity check meets on real networks, from
// a server of the test network, read as operating systems read it.
TEST_F(ReachCheckTest, TheChecksAnswersOnTheWire) {
  const std::string page511 =
      "<html><body><h1>Network Authentication Required</h1><p>Please <a href=\"http://wifi.cafe.qv.test/login\">"
      "sign in</a>.</p></body></html>";
  const std::string refresh =
      "<html><head><meta http-equiv=\"refresh\" content=\"0;url=http://portal.train.qv.test/start\"></head></html>";
  struct Row {
    const char* what;
    nlohmann::json answer;
    P want;
    const char* host;
  };
  const Row rows[] = {
      {"empty 200", {{"status", 200}, {"headers", {{"content-type", "text/html"}}}, {"body", ""}}, P::Expected, ""},
      {"403 of a filter", {{"status", 403}, {"headers", {{"content-type", "text/html"}}}, {"body", "denied"}}, P::None,
       ""},
      {"503 of the check's host", {{"status", 503}, {"body", "down"}}, P::None, ""},
      {"511 with a link", {{"status", 511}, {"headers", {{"content-type", "text/html"}}}, {"body", page511}}, P::Other,
       "wifi.cafe.qv.test"},
      {"200 with a meta refresh", {{"status", 200}, {"headers", {{"content-type", "text/html"}}}, {"body", refresh}},
       P::Other, "portal.train.qv.test"},
      {"302 to the check's own host", {{"status", 302}, {"headers", {{"location", "/login"}}}, {"body", ""}}, P::Other,
       ""},
  };
  for (const auto& r : rows) {
    probeAnswers(r.answer);
    ProbeReading p = probe();
    // responded is true even in the rows that read as None. It separates a server that gave a
    // useless answer, such as 403 or 503, from one that gave none.
    EXPECT_TRUE(p.responded) << r.what;
    EXPECT_EQ(p.answer, r.want) << r.what;
    EXPECT_EQ(p.host, r.host) << r.what;
  }
}

TEST_F(ReachCheckTest, WorkingLineWhoseCheckIsAnsweredWronglyIsOk) {
  // Every site opened; the check met a filter's 403, a 503, an empty 200.
  for (int status : {403, 503, 200}) {
    probeAnswers({{"status", status}, {"body", ""}});
    // The 403 and the 503 read as None and the empty 200 as Expected. With all 20 sites open none
    // of the three may change the verdict or leave a host behind.
    ReachOutcome o = check(SitesOutcome{20, 20, 0});
    if (o.info.Link && o.info.Route) {
      EXPECT_EQ(o.info.Verdict, "ok") << status;
    }
    EXPECT_EQ(o.info.PortalHost, "") << status;
  }
}

TEST_F(ReachCheckTest, SlowPortalIsWaitedForAndNamed) {
  // Later than the rest of the check, which ends at once here.
  probeAnswers({{"status", 302}, {"headers", {{"location", "http://login.slow.qv.test/welcome"}}}, {"body", ""},
                {"delay_ms", 3500}});
  ReachOutcome o = check(SitesOutcome{20, 0, 0});
  EXPECT_EQ(o.info.PortalHost, "login.slow.qv.test");
  EXPECT_EQ(o.info.Verdict, "portal");
}

TEST_F(ReachCheckTest, ProxyInUseResolvesTheNames) {
  // An office: the computer's resolver knows only internal names and does
  // not answer the others; everything goes through the proxy.
  for (const char* name : {"check.qv.test", "trace.qv.test"}) net().setDns({{"name", name}, {"drop", true}});
  // (Loopback addresses never go through a proxy: the address is named.)
  ::setenv("QUORVEL_REACH_IP_URL", net().url("h2", "/cdn-cgi/trace", "ip.qv.test").c_str(), 1);
  // The proxy is a setting of the whole process, so it is cleared again right after the check,
  // before the results are examined, and later tests connect directly.
  netenv::setSystemProxyAddress(net().url("proxy", ""));
  ReachOutcome o = check();
  netenv::setSystemProxyAddress(std::nullopt);
  EXPECT_TRUE(o.proxy);
  // With DNSOk false and IPOk true a direct line would get no-dns. Behind a proxy the names are
  // resolved at its end, so the verdict below is ok.
  EXPECT_FALSE(o.info.DNSOk);
  EXPECT_TRUE(o.info.IPOk) << "the request by address goes through the proxy";
  EXPECT_NE(o.directAnswer.find("\nip=127.0.0.1"), std::string::npos) << "and once past it: [" << o.directAnswer << "]";
  if (o.info.Link && o.info.Route) {
    EXPECT_EQ(o.info.Verdict, "ok");
  }
  std::string through;
  const auto stats = net().stats();
  for (const auto& p : stats["proxy"]) through += p.value("method", "") + " " + p.value("target", "") + "; ";
  // The two requests show in different forms: https opens a tunnel with CONNECT and a host and
  // port, while plain http sends GET with the full URL. Finding both proves that neither went past
  // the proxy unseen.
  EXPECT_NE(through.find("CONNECT ip.qv.test:"), std::string::npos) << through;
  EXPECT_NE(through.find("GET http://check.qv.test:"), std::string::npos) << "the connectivity check too: " << through;
}

}  // namespace
}  // namespace quorvel
