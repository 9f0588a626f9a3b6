// Whether the line goes through the NetFree filtering service, and which
// provider that service names for the user.
#pragma once

#include <chrono>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

inline constexpr std::chrono::seconds kAccountTimeout{3};

// Fills NetFree (the service's user endpoint answered status 200 with a JSON
// object) and NetFreeISP (that object's trimmed "isp" text).
void accountCheck(const Context& ctx, NetInfo& net);

}  // namespace quorvel
