// Whether the line goes through the NetFree filtering service, and which
// provider that service names for the user.
#pragma once

#include <chrono>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// Deadlines of the user endpoint and, after it, of the provider endpoint.
inline constexpr std::chrono::seconds kAccountTimeout{3};
inline constexpr std::chrono::seconds kAccountISPTimeout{3};

// Fills NetFree: the service's user endpoint answered status 200 with a JSON
// object whose "isNetFree" is not false. Only then asks the provider
// endpoint (status 200 with a JSON object, never through a proxy) and fills
// NetFreeISP with its trimmed "isp" text, else with the user endpoint's own
// "isp" text, else leaves it empty.
void accountCheck(const Context& ctx, NetInfo& net);

}  // namespace quorvel
