// The kind of local link (Ethernet, Wi-Fi, cellular) through which the
// computer reaches the internet: the adapter that carries the local address
// of the default route decides by its interface type.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapters.h"

namespace quorvel {

// The first buffer size offered to the adapter listing, and the most calls made.
inline constexpr uint32_t kAdapterBufferSize = 15000;
inline constexpr int kAdapterCalls = 3;

// Calls list(bufferSize) starting at kAdapterBufferSize; on an overflow
// answer calls again with the size asked for, at most kAdapterCalls calls in
// all. Empty on any other error, or an overflow on the last call.
std::optional<std::vector<platform::Adapter>> fetchAdapters(
    const std::function<platform::AdapterListing(uint32_t bufferSize)>& list);

// "ethernet" for 6, "wifi" for 71, "cellular" for 243 and 244, else "".
std::string linkTypeName(uint32_t ifType);

// The link type of the first adapter (in list order, each adapter's
// addresses in order) with an address equal to localAddress; "" when none.
std::string linkTypeFor(const std::string& localAddress, const std::vector<platform::Adapter>& adapters);

// The adapter that carries the local address of the route to the internet,
// as linkTypeFor finds it; empty when unknown. Never throws.
std::optional<platform::Adapter> routeAdapter();

// The link type of this computer's route to the internet; "" when unknown.
// Never throws.
std::string localLinkType();

}  // namespace quorvel
