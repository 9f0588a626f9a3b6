// Name lookups through DNS servers the caller names (the -dns option). This
// file and resolver.cc are the only ones that touch c-ares. Once useDNS has
// installed a resolver, every lookup of the process goes through it: the HTTP
// transports resolve through lookupHost and hand libcurl the addresses.
#pragma once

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

// The servers useDNS installed, as "addr:53", "[v6]:53" or "[v6]:port".
std::vector<std::string> resolverServers();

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

// Creates c-ares' process-wide state; call once from main before any thread.
void resolverGlobalInit();

}  // namespace quorvel
