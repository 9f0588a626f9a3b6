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

// A usable IPv4 address of an adapter: not 0.0.0.0 (an adapter without one,
// as Windows lists it) and not self-assigned (169.254/16).
bool usableIPv4(const std::string& address);

// The adapter whose link carries the traffic of `route` (the adapter of the
// route to the internet). A hardware adapter carries its own. A virtual one
// over which another hardware adapter is up with an address of its own is a
// VPN (a bridge's or a virtual switch's ports hold no address): the carrier
// is then the hardware adapter with the host route toward the tunnel's
// server, else the one with the lowest-metric default route, else the first
// one listed. A virtual adapter without such a neighbour (a
// bridge, a container, a virtual machine) is its own carrier.
struct Carrier {
  platform::Adapter adapter;
  bool vpn = false;
  // The carrier's kind and speed are a link's own: it is hardware, or the
  // system marks no adapter as hardware at all (a container, an emulator).
  bool real = true;
};
Carrier carrierOf(const platform::Adapter& route, const std::vector<platform::Adapter>& adapters);

// The carrier of this computer's route to the internet; empty when unknown.
// Never throws.
std::optional<Carrier> routeCarrier();

// The link type of this computer's route to the internet; "" when unknown.
// Never throws.
std::string localLinkType();

}  // namespace quorvel
