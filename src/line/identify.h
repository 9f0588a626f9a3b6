// Who the line is: public address, AS number, provider, country, registry
// range names, reverse name, the filtering-service account and the local link
// type. Three tasks side by side, all joined before the call returns; every
// failure leaves its fields empty.
#pragma once

#include <algorithm>
#include <chrono>

#include "line/account.h"
#include "line/address.h"
#include "line/ranges.h"
#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// The longest the identification can take: every call of the address task
// one after another to its deadline (primary, fallback, trace; then the IPv4
// trace, the registry for each of the two addresses, the reverse lookup),
// or the account check beside it (its two calls) if that were longer.
inline constexpr std::chrono::milliseconds kIdentifyBudget =
    std::max<std::chrono::milliseconds>(2 * kAddressLookupTimeout + kAddressTraceTimeout + kIPv4TraceTimeout +
                                            2 * kWhoisTimeout + kReverseTimeout,
                                        kAccountTimeout + kAccountISPTimeout);

void identifyLine(const Context& ctx, NetInfo& out);

}  // namespace quorvel
