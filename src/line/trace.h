// The CDN trace: a plain-text page of name=value lines that tells the
// address the request came from.
#pragma once

#include <optional>
#include <string>

#include "netaccess/context.h"

namespace quorvel {

// GETs the trace path under a child deadline of ctx and returns at most the
// first 4096 bytes of the answer, whatever its status; none when no response
// arrived. ipv4Only dials IPv4 alone, with a 3 s connect timeout.
std::optional<std::string> fetchTrace(const Context& ctx, Clock::duration timeout, bool ipv4Only);

}  // namespace quorvel
