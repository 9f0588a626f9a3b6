// The resolver check: which servers it asks, what it makes of each public
// resolver's identity answer, and its figures against DNS servers of the
// test network that answer late, refuse, answer in their own way or never.
#include "line/dns_check.h"

#include <gtest/gtest.h>

#include <map>

#include "result/json_writer.h"
#include "support/net_fixture.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

using test::msSince;

std::string planText(const std::vector<DnsServerPlan>& plan) {
  static const char* who[] = {"", "cloudflare", "google", "quad9"};
  std::string out;
  for (const auto& p : plan) {
    if (!out.empty()) out += ' ';
    out += (p.own ? std::string("own") : who[static_cast<int>(p.who)]) + "=" + p.addr + "#" + std::to_string(p.port);
  }
  return out;
}

TEST(DnsCheckPlanTest, OwnServersThenThePublicOnesOrTheOverride) {
  struct Row {
    std::vector<DnsServer> own;
    bool v6;
    std::string override;
    std::string want;
  } rows[] = {
      {{{"192.168.1.1", 53}}, false, "",
       "own=192.168.1.1#53 cloudflare=1.1.1.1#53 google=8.8.8.8#53 quad9=9.9.9.9#53"},
      {{}, true, "",
       "cloudflare=1.1.1.1#53 google=8.8.8.8#53 quad9=9.9.9.9#53 cloudflare=2606:4700:4700::1111#53 "
       "google=2001:4860:4860::8888#53 quad9=2620:fe::fe#53"},
      // The override replaces every public resolver; own servers stay unless it names its own.
      {{{"10.0.0.1", 53}}, true, "google=127.0.0.2:5300, cloudflare=[::1]:5301",
       "own=10.0.0.1#53 google=127.0.0.2#5300 cloudflare=::1#5301"},
      {{{"10.0.0.1", 53}}, false, "own=127.0.0.1:40,quad9=::1", "own=127.0.0.1#40 quad9=::1#53"},
      // Entries that cannot be read are left out, never asked.
      {{}, false, "google=8.8.8.8:0,cloudflare=1.1.1.1:99999,quad9=one.one,other=1.2.3.4,google,=1.1.1.1,"
                  "cloudflare=[::1,google=300.1.1.1,quad9=1.1.1.1:53:53,cloudflare= 127.0.0.9 ",
       "cloudflare=127.0.0.9#53"},
  };
  for (const auto& r : rows) EXPECT_EQ(planText(dnsCheckPlan(r.own, r.v6, r.override)), r.want) << r.override;
}

TEST(DnsInterceptionTest, EachResolversIdentityAnswerOnATable) {
  using W = PublicDns;
  const std::optional<bool> unknown, yes = true, no = false;
  struct Row {
    W who;
    std::string status;
    std::vector<std::string> txt;
    std::string ip, ip4;
    std::optional<bool> want;
  } rows[] = {
      // Cloudflare names the address that asked: the line's own.
      {W::Cloudflare, "answer", {"203.0.113.5"}, "203.0.113.5", "", no},
      {W::Cloudflare, "answer", {"203.0.113.5"}, "2001:db8::5", "203.0.113.5", no},
      {W::Cloudflare, "answer", {"198.51.100.1"}, "203.0.113.5", "", yes},
      {W::Cloudflare, "answer", {"2001:db8::5"}, "2001:db8::5", "203.0.113.5", no},
      // Without a public address of that family there is nothing to compare.
      {W::Cloudflare, "answer", {"2001:db8::9"}, "203.0.113.5", "", no},
      {W::Cloudflare, "answer", {"198.51.100.1"}, "", "", no},
      {W::Cloudflare, "answer", {"unbound 1.17"}, "203.0.113.5", "", yes},
      {W::Cloudflare, "answer", {}, "203.0.113.5", "", yes},
      {W::Cloudflare, "answer", {"203.0.113.5", "203.0.113.5"}, "203.0.113.5", "", yes},
      {W::Cloudflare, "refused", {}, "203.0.113.5", "", yes},
      {W::Cloudflare, "nxdomain", {}, "203.0.113.5", "", yes},
      {W::Cloudflare, "servfail", {}, "203.0.113.5", "", yes},
      // What a router's DNS relay answers to the class CH questions it does
      // not forward, and a reply that does not parse: someone else answered.
      {W::Cloudflare, "notimp", {}, "203.0.113.5", "", yes},
      {W::Cloudflare, "formerr", {}, "203.0.113.5", "", yes},
      {W::Cloudflare, "malformed", {}, "", "", yes},
      {W::Quad9, "notimp", {}, "", "", yes},
      {W::Cloudflare, "timeout", {}, "203.0.113.5", "", unknown},
      {W::Cloudflare, "error", {}, "203.0.113.5", "", unknown},
      {W::Cloudflare, "", {}, "203.0.113.5", "", unknown},
      // Google names the resolver that asked its name servers: not the line.
      {W::Google, "answer", {"172.253.1.9", "edns0-client-subnet 203.0.113.0/24"}, "203.0.113.5", "", no},
      {W::Google, "answer", {"2404:6800:4000::1"}, "203.0.113.5", "", no},
      {W::Google, "answer", {"203.0.113.5"}, "203.0.113.5", "", yes},
      {W::Google, "answer", {"edns0-client-subnet 203.0.113.0/24"}, "203.0.113.5", "", yes},
      {W::Google, "answer", {}, "203.0.113.5", "", yes},
      {W::Google, "refused", {}, "", "", yes},
      {W::Google, "timeout", {}, "", "", unknown},
      // Quad9 names its own server, under rrdns.pch.net.
      {W::Quad9, "answer", {"res200.tlv.rrdns.pch.net"}, "", "", no},
      {W::Quad9, "answer", {"RES200.TLV.RRDNS.PCH.NET."}, "", "", no},
      {W::Quad9, "answer", {"rrdns.pch.net"}, "", "", yes},
      {W::Quad9, "answer", {"evil-rrdns.pch.net.example"}, "", "", yes},
      {W::Quad9, "answer", {"resolver1.isp.example"}, "", "", yes},
      {W::Quad9, "nxdomain", {}, "", "", yes},
      {W::Quad9, "timeout", {}, "", "", unknown},
  };
  for (const auto& r : rows) {
    DnsAnswer a{r.status, 5, r.txt};
    EXPECT_EQ(interceptedBy(r.who, a, r.ip, r.ip4), r.want)
        << static_cast<int>(r.who) << " " << r.status << " " << (r.txt.empty() ? "" : r.txt[0]);
  }
}

TEST(DnsInterceptionTest, OneResolverAnsweredBySomeoneElseIsEnough) {
  auto server = [](PublicDns who, std::string status, std::vector<std::string> txt) {
    DnsServerFigures f;
    f.who = who;
    f.identity = DnsAnswer{std::move(status), 3, std::move(txt)};
    return f;
  };
  DnsServerFigures own;
  own.figures.Own = true;
  struct Row {
    std::vector<DnsServerFigures> servers;
    std::optional<bool> want;
  } rows[] = {
      {{own}, std::nullopt},
      {{own, server(PublicDns::Cloudflare, "timeout", {}), server(PublicDns::Google, "timeout", {})}, std::nullopt},
      {{server(PublicDns::Cloudflare, "timeout", {}), server(PublicDns::Google, "answer", {"172.253.1.9"})}, false},
      {{server(PublicDns::Cloudflare, "answer", {"203.0.113.5"}), server(PublicDns::Google, "refused", {}),
        server(PublicDns::Quad9, "timeout", {})},
       true},
      {{server(PublicDns::Google, "refused", {}), server(PublicDns::Cloudflare, "answer", {"203.0.113.5"})}, true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    DnsCheck c{rows[i].servers};
    DnsResult r = dnsResult(c, "203.0.113.5", "");
    EXPECT_EQ(r.Intercepted, rows[i].want) << "row " << i;
    EXPECT_EQ(r.Servers.size(), rows[i].servers.size());
  }
}

TEST(DnsRecordTest, TheKeyComesLastWithItsFigures) {
  Result r;
  std::string without = toJSON(r);
  DnsServerResult own{"192.168.1.1", true, 14.04, 95.25, 0};
  DnsServerResult pub{"[::1]:5300", false, std::nullopt, std::nullopt, 7};
  r.Dns = DnsResult{{own, pub}, std::nullopt};
  std::string with = toJSON(r);
  ASSERT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  EXPECT_EQ(with.substr(without.size() - 1),
            ",\"dns\":{\"servers\":[{\"addr\":\"192.168.1.1\",\"own\":true,\"cached_ms\":14,\"uncached_ms\":95.3,"
            "\"failed\":0},{\"addr\":\"[::1]:5300\",\"own\":false,\"cached_ms\":null,\"uncached_ms\":null,"
            "\"failed\":7}],\"intercepted\":null}}");
  r.Dns->Intercepted = true;
  EXPECT_NE(toJSON(r).find("\"intercepted\":true}}"), std::string::npos);
}

class DnsCheckTest : public test::NetTest {
 protected:
  // dns3 listens on 127.0.0.2, the others on 127.0.0.1.
  DnsServerPlan server(std::string_view name, PublicDns who = PublicDns::None) {
    return {name == "dns3" ? "127.0.0.2" : "127.0.0.1", net().port(name), who == PublicDns::None, who};
  }
};

// The own server is slow only on names it must look up; one public resolver
// is fast, one refuses its identity question: the figures tell the two kinds
// of question apart, and the refusal marks the queries as intercepted.
TEST_F(DnsCheckTest, FiguresPerServerAndTheirIdentityAnswers) {
  net().setDns({{"name", "*.zone.qv.test"}, {"server", "dns1"}, {"rcode", "NXDOMAIN"}, {"delay_ms", 120}});
  net().setDns({{"name", "whoami.cloudflare"}, {"server", "dns3"}, {"txt", {"192.0.2.44"}}});
  net().setDns({{"name", "o-o.myaddr.l.google.com"}, {"server", "dns2"}, {"rcode", "REFUSED"}});
  DnsNames names{{"v4.qv.test", "qv.test", "v4.qv.test"}, "zone.qv.test"};
  std::vector<DnsServerPlan> plan = {server("dns1"), server("dns3", PublicDns::Cloudflare),
                                     server("dns2", PublicDns::Google)};
  DnsCheck c = checkDNS(Context::background().withTimeout(kDnsCheckBudget), plan, names);
  ASSERT_EQ(c.servers.size(), 3u);
  const auto& own = c.servers[0].figures;
  EXPECT_TRUE(own.Own);
  EXPECT_EQ(own.Addr, "127.0.0.1:" + std::to_string(net().port("dns1")));
  EXPECT_EQ(c.servers[0].identity.status, "") << "no identity question for the computer's own server";
  EXPECT_EQ(c.servers[0].asked, 6);
  EXPECT_EQ(own.Failed, 0);
  ASSERT_TRUE(own.CachedMs && own.UncachedMs);
  EXPECT_LT(*own.CachedMs, 100.0);
  EXPECT_GE(*own.UncachedMs, 115.0);
  const auto& cf = c.servers[1];
  EXPECT_EQ(cf.identity.status, "answer");
  EXPECT_EQ(cf.identity.txt, std::vector<std::string>{"192.0.2.44"});
  ASSERT_TRUE(cf.figures.UncachedMs);
  EXPECT_LT(*cf.figures.UncachedMs, 100.0);
  EXPECT_EQ(c.servers[2].identity.status, "refused");
  EXPECT_EQ(dnsResult(c, "192.0.2.44", "").Intercepted, true);

  // The random names really are new each time.
  std::map<std::string, int> seen;
  const auto log = net().dnsLog();
  for (auto& q : log["servers"]["dns1"]["queries"])
    if (q["name"].get<std::string>().find(".zone.qv.test") != std::string::npos) ++seen[q["name"]];
  EXPECT_EQ(seen.size(), 3u) << log.dump();
  for (auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;

  // With Google's server answering as Google would, nothing is intercepted.
  net().setDns({{"name", "o-o.myaddr.l.google.com"}, {"server", "dns2"}, {"txt", {"172.253.1.9"}}});
  c = checkDNS(Context::background().withTimeout(kDnsCheckBudget), plan, names);
  EXPECT_EQ(dnsResult(c, "192.0.2.44", "").Intercepted, false);
}

// A home router's DNS relay, the commonest interception there is: every
// public resolver's address leads to it (a port-53 redirect); it answers
// the class CH identity questions "not implemented" (or as a format error)
// and forwards the rest to the provider's resolver, whose address is what
// Google's name servers see.
TEST_F(DnsCheckTest, RoutersRelayAnsweringTheChaosQuestionsItselfIsInterception) {
  DnsNames names{{"v4.qv.test", "qv.test", "v4.qv.test"}, "zone.qv.test"};
  std::vector<DnsServerPlan> plan = {server("dns1", PublicDns::Cloudflare), server("dns1", PublicDns::Google),
                                     server("dns1", PublicDns::Quad9)};
  net().setDns({{"name", "o-o.myaddr.l.google.com"}, {"server", "dns1"}, {"txt", {"198.51.100.53"}}});
  for (int rcode : {4, 1}) {
    for (const char* name : {"whoami.cloudflare", "id.server"})
      net().setDns({{"name", name}, {"server", "dns1"}, {"rcode", rcode}});
    DnsCheck c = checkDNS(Context::background().withTimeout(kDnsCheckBudget), plan, names);
    EXPECT_EQ(c.servers[0].identity.status, rcode == 4 ? "notimp" : "formerr");
    EXPECT_EQ(c.servers[1].identity.status, "answer");
    EXPECT_EQ(dnsResult(c, "192.0.2.44", "").Intercepted, true) << rcode;
    ASSERT_TRUE(c.servers[0].figures.CachedMs) << "the timing questions are still answered";
  }
  // The same relay passing the questions on to the resolvers themselves:
  // a clean path.
  net().setDns({{"name", "whoami.cloudflare"}, {"server", "dns1"}, {"txt", {"192.0.2.44"}}});
  net().setDns({{"name", "id.server"}, {"server", "dns1"}, {"txt", {"res100.tlv.rrdns.pch.net"}}});
  DnsCheck c = checkDNS(Context::background().withTimeout(kDnsCheckBudget), plan, names);
  EXPECT_EQ(dnsResult(c, "192.0.2.44", "").Intercepted, false);
}

#ifndef _WIN32
// A server that never answers is given up after two questions, and the whole
// check keeps to its budget even when every server is silent.
TEST_F(DnsCheckTest, SilentServersTimingEndsWithinTheBudget) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  std::vector<DnsServerPlan> plan = {{"127.0.0.1", port, true, PublicDns::None},
                                     {"127.0.0.1", port, false, PublicDns::Cloudflare},
                                     server("dns3", PublicDns::Quad9)};
  DnsNames names{{"v4.qv.test", "qv.test", "v4.qv.test"}, "zone.qv.test"};
  auto t0 = Clock::now();
  DnsCheck c = checkDNS(Context::background().withTimeout(kDnsCheckBudget), plan, names);
  double ms = msSince(t0);
  EXPECT_LT(ms, 2 * kDnsQuestionLimit.count() + 400.0) << "two missed questions end a server";
  EXPECT_EQ(c.servers[0].asked, 2);
  EXPECT_EQ(c.servers[0].figures.Failed, 2);
  EXPECT_FALSE(c.servers[0].figures.CachedMs);
  EXPECT_EQ(c.servers[1].identity.status, "timeout");
  EXPECT_EQ(c.servers[1].asked, 1);
  // quad9's stand-in does not know id.server: NXDOMAIN, not the resolver's answer.
  EXPECT_EQ(c.servers[2].identity.status, "nxdomain");
  EXPECT_EQ(c.servers[2].asked, 6);
  EXPECT_EQ(dnsResult(c, "", "").Intercepted, true);

  // A shorter budget cuts every server off at once.
  plan = {{"127.0.0.1", port, true, PublicDns::None}, {"127.0.0.1", port, false, PublicDns::Google}};
  t0 = Clock::now();
  c = checkDNS(Context::background().withTimeout(std::chrono::milliseconds(300)), plan, names);
  ms = msSince(t0);
  ::close(fd);
  EXPECT_LT(ms, 500.0);
  EXPECT_FALSE(dnsResult(c, "", "").Intercepted.has_value());
}
#endif

}  // namespace
}  // namespace quorvel
