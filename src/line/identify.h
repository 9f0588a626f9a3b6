// Who the line is: public address, AS number, provider, country, registry
// range names, reverse name, the filtering-service account and the local link
// type. Three tasks side by side, all joined before the call returns; every
// failure leaves its fields empty.
#pragma once

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

void identifyLine(const Context& ctx, NetInfo& out);

}  // namespace quorvel
