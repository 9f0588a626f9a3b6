// Name lookups through DNS servers the caller names (the -dns option). This
// file and resolver.cc are the only ones that touch c-ares. Once useDNS has
// installed a resolver, every lookup of the process goes through it: the HTTP
// transports resolve through lookupHost and hand libcurl the addresses.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "netaccess/context.h"

namespace quorvel {

// Installs the process-wide resolver. Entries are trimmed; empty ones are
// skipped; "[v6]:port" keeps its port; any other entry with a colon is an
// IPv6 address; every other server gets port 53. Each lookup goes to the next
// server in rotation (one step per lookup) and falls back on the following
// ones when that server fails; a lookup whose turn falls on an entry that is
// not an address fails. With no server left nothing changes.
void useDNS(const std::vector<std::string>& entries);

// Installs servers with their own ports (useDNS gives every server port 53);
// the loopback tests run their DNS servers on ephemeral ports.
void useDNSServers(const std::vector<std::pair<std::string, int>>& servers);

// True once useDNS installed a resolver.
bool resolverInstalled();

// A DNS server: its address in text form and its port. family is 4 or 6, or
// 0 for an entry that is not an address (an address with a port but no
// brackets, say): it is listed because it takes its turns, and lookups sent
// to it fail.
struct DnsServer {
  std::string address;
  int port = 53;
  int family = 0;
};

// The servers useDNS installed, in the order given; an entry in brackets has
// its address without them.
std::vector<DnsServer> resolverServers();

// How a lookup ended, as far as the resolver's answer tells: an answer with
// addresses, an answer that the name has none, no answer in time, a refusal
// (by the server, or no server could be sent to), or another failure.
enum class LookupEnd { Answered, NoSuchName, NoAnswer, Refused, Failed };

struct Lookup {
  std::vector<std::string> names;  // addresses, or names for a reverse lookup
  std::string err;                 // e.g. "lookup x.example: no such host"
  LookupEnd end = LookupEnd::Failed;
};

// Forward lookup through the installed resolver (A and AAAA, or A only).
Lookup lookupHost(const Context& ctx, const std::string& host, bool ipv4Only);

// Reverse lookup of an address: through the installed resolver, else through
// the system's DNS servers (still with c-ares, so it honours the context).
Lookup lookupAddr(const Context& ctx, const std::string& ip);

// One question put to one named server, not through the process-wide
// resolver: nothing is searched, retried on another server or taken from a
// cache, so `ms` is that server's own time to answer.
// (Not IN and CH: windows.h defines IN as nothing.)
enum class DnsClass { Internet = 1, Chaos = 3 };
enum class DnsType { A = 1, TXT = 16, AAAA = 28 };

struct DnsAnswer {
  // "answer" (NOERROR), "nxdomain" (the name does not exist: still an
  // answer), "refused", "servfail", "notimp", "formerr", "malformed" (a
  // reply that does not parse), "timeout" (no answer within the limit),
  // "error" (anything else, e.g. a socket that could not be opened).
  std::string status;
  double ms = 0;                  // from sending the question to its answer; 0 without one
  std::vector<std::string> txt;   // the TXT strings of the answer, one per record
};

// Asks `server` (an IPv4 or IPv6 address) on `port` one question, waiting at
// most `limit` (or until ctx ends).
DnsAnswer askServer(const Context& ctx, const std::string& server, int port, const std::string& name, DnsClass cls,
                    DnsType type, std::chrono::milliseconds limit);

// The computer's own DNS servers, as c-ares reads the system's configuration
// (resolv.conf on Linux; the adapters' servers on Windows), in order.
std::vector<DnsServer> systemDnsServers();

// Creates c-ares' process-wide state; call once from main before any thread.
void resolverGlobalInit();

}  // namespace quorvel
