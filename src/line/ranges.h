// The address task's second half: the IPv4 address of an IPv6 line (a CDN
// trace dialled over IPv4 only), the registry's range names of each known
// address, and the reverse name.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "line/getjson.h"
#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// Deadlines of the calls: the trace dialled over IPv4, each registry call
// (one per known address), the reverse lookup.
inline constexpr std::chrono::seconds kIPv4TraceTimeout{3};
inline constexpr std::chrono::seconds kWhoisTimeout{6};
inline constexpr std::chrono::seconds kReverseTimeout{3};

// The registry's answer may be read up to this size: an answer for an
// address another registry manages lists every enclosing block with its
// contacts and easily passes the shared 64 KiB limit.
inline constexpr size_t kWhoisBodyCap = 512 * 1024;

// The registry's whois answer, as far as it is read.
struct WhoisPair {
  std::string Key;
  std::string Value;
};
struct WhoisAnswer {
  std::vector<std::vector<WhoisPair>> Records;  // data.records: record groups
};

// Reads {"data":{"records":[[{"key","value"},...],...]}}. A member of the
// wrong JSON type is an error (a missing or null one is not), as is text
// that is not a JSON object; other members are ignored.
JSONTarget intoWhois(WhoisAnswer& out);

// The record group that names the address's own block: among the groups
// whose range (an "inetnum", "inet6num" or "NetRange" pair, else a "CIDR"
// pair) contains the address, the narrowest, the first of equals; the first
// group when none does or the address does not parse. Records must not be
// empty. Registries outside the RIPE region list the least specific block
// first ("Allocated to ARIN"), so the first group alone would name the
// registry, not the provider.
const std::vector<WhoisPair>& namedBlock(const WhoisAnswer& answer, std::string_view address);

// The range names of that group: the trimmed values of the pairs keyed
// "netname" or "descr", and, in a group without "descr", "OrgName" or
// "Organization", in order, joined by " | ". Keys are matched without regard
// to ASCII case but must otherwise be exactly these.
std::string rangeNames(const WhoisAnswer& answer, std::string_view address = "");

// The range names the registry gives for an address; "" when there are none
// or the call failed.
std::string whoisRange(const Context& ctx, const std::string& address);

// The last "ip=" line of a trace answer that holds no colon, trimmed; "" when none.
std::string traceIPv4(std::string_view text);

// The IPv4 address that a trace dialled over IPv4 reports; "" on failure.
std::string publicIPv4(const Context& ctx);

// Fills IP4 (for an IPv6 IP), Whois and PTR; does nothing without IP.
void rangesAndName(const Context& ctx, NetInfo& net);

}  // namespace quorvel
