// Whether the line goes through the NetFree filtering service, and which
// provider that service names for the user.
#pragma once

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// Fills NetFree (any HTTP answer from the service's user endpoint) and
// NetFreeISP (its trimmed "isp" text).
void accountCheck(const Context& ctx, NetInfo& net);

}  // namespace quorvel
