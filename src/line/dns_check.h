// How fast the line's DNS answers: the computer's own servers (or the -dns
// servers) beside three public resolvers, each asked directly with c-ares,
// and whether questions sent to the public resolvers reach them.
//
// Every server is asked, in this order: its identity question (public
// resolvers only), then three rounds of one popular name (one that any
// resolver has in its cache: the figure is the server's own round trip) and
// one random name under a zone without a wildcard (answered NXDOMAIN by the
// zone's servers: the figure adds the resolver's recursion). Servers are
// asked side by side; each server's questions one after another, so the
// times do not queue behind each other.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netaccess/context.h"
#include "netaccess/resolver.h"
#include "result/result.h"

namespace quorvel {

// The whole check's budget: it runs beside line identification and stage 1
// and is abandoned at this age, whatever it has not heard yet.
inline constexpr std::chrono::milliseconds kDnsCheckBudget{8000};
// One question's wait, enough for a line of about 2 s round trip (a
// satellite's, or in flight); a server that misses two in a row is asked no
// more, so a silent one costs twice this, well within the budget.
inline constexpr std::chrono::milliseconds kDnsQuestionLimit{2500};

// Which public resolver a server is, for its identity question.
enum class PublicDns { None, Cloudflare, Google, Quad9 };

struct DnsServerPlan {
  std::string addr;  // an IPv4 or IPv6 address
  int port = 53;
  bool own = false;  // the computer's (or -dns) server
  PublicDns who = PublicDns::None;
};

struct DnsServerFigures {
  DnsServerResult figures;  // the record's part
  PublicDns who = PublicDns::None;
  int asked = 0;       // timing questions sent
  DnsAnswer identity;  // status "" when not asked
};

struct DnsCheck {
  std::vector<DnsServerFigures> servers;  // in the plan's order
};

// The servers to ask: `own` in order, then the public resolvers (1.1.1.1,
// 8.8.8.8, 9.9.9.9, and their IPv6 addresses when withIPv6). A non-empty
// `override` (the QUORVEL_PUBLIC_DNS variable, for the tests and the lab)
// replaces the public list with its entries, "cloudflare=ADDR",
// "google=ADDR" or "quad9=ADDR", comma-separated, and its "own=ADDR" entries,
// when it has any, replace `own`. ADDR is an IPv4 address, "IPv4:port", an
// IPv6 address or "[IPv6]:port"; entries that cannot be read are left out.
std::vector<DnsServerPlan> dnsCheckPlan(const std::vector<DnsServer>& own, bool withIPv6,
                                        const std::string& override);

// The servers the run checks as the computer's own: the -dns servers when
// they were given, else the system's.
std::vector<DnsServer> ownDnsServers();

// The popular names, and the zone the random names are made under.
struct DnsNames {
  std::vector<std::string> cached = {"google.com", "youtube.com", "wikipedia.org"};
  std::string uncachedZone = "google.com";
};

// Asks every server of the plan, side by side, until all are done or ctx
// ends.
DnsCheck checkDNS(const Context& ctx, const std::vector<DnsServerPlan>& plan, const DnsNames& names = {});

// The check as a run makes it: ownDnsServers(), the IPv6 public resolvers
// when the computer has a route to them, QUORVEL_PUBLIC_DNS as the override.
DnsCheck checkLineDNS(const Context& ctx);

// Whether one public resolver's identity answer shows someone else answered:
//  - Cloudflare (whoami.cloudflare, class CH, TXT): the answer must be one
//    address, the line's own public address of that family when it is known;
//  - Google (o-o.myaddr.l.google.com, TXT): the answer names the address
//    that asked Google's name servers; it must be an address, and not the
//    line's own (a resolver on the line itself asked);
//  - Quad9 (id.server, class CH, TXT): the answer must name one of Quad9's
//    own servers (a name under rrdns.pch.net).
// Any other answer is true: NXDOMAIN, a refusal, a server failure, "not
// implemented" or a format error (what a router's DNS relay answers to the
// class CH questions it does not forward), a reply that does not parse. No
// answer at all (timeout, error, not asked) is empty: unknown.
std::optional<bool> interceptedBy(PublicDns who, const DnsAnswer& identity, const std::string& publicIP,
                                  const std::string& publicIP4);

// The record: every server's figures, and `intercepted` from the public
// resolvers' identity answers: true when one shows someone else answered;
// false when at least one answered and none shows it; empty when none of
// them answered at all.
DnsResult dnsResult(const DnsCheck& check, const std::string& publicIP, const std::string& publicIP4);

// The identity question of each public resolver.
struct DnsIdentityQuestion {
  std::string name;
  DnsClass cls;
};
DnsIdentityQuestion identityQuestion(PublicDns who);

}  // namespace quorvel
