/*
 * Finds the adapter that the computer's internet traffic leaves by, and from it the link type and
 * the physical carrier. routeView matches the local address the platform reports against the IPv4
 * addresses of the listed adapters; the public functions then return that adapter, name its type,
 * or pass it to carrierOf to look beneath a tunnel. A failed listing, a missing address or an
 * exception along that path ends as an empty result.
 */
#include "line/local_link.h"

namespace quorvel {

std::optional<std::vector<platform::Adapter>> fetchAdapters(
    const std::function<platform::AdapterListing(uint32_t bufferSize)>& list) {
  uint32_t size = kAdapterBufferSize;
  for (int call = 1; call <= kAdapterCalls; ++call) {
    platform::AdapterListing got = list(size);
    if (got.code == platform::kAdaptersOk) return std::move(got.adapters);
    if (got.code != platform::kAdaptersBufferOverflow) return std::nullopt;
    // The adapter list can grow between two calls, so even the size just asked for may overflow
    // again; the call limit ends the loop.
    size = got.neededSize;
  }
  return std::nullopt;
}

std::string linkTypeName(uint32_t ifType) {
  switch (ifType) {
    case platform::kIfTypeEthernet:
      return "ethernet";
    case platform::kIfTypeWireless:
      return "wifi";
    case platform::kIfTypeMobileBroadband:
    case platform::kIfTypeMobileBroadbandCdma:
      return "cellular";
    default:
      return "";
  }
}

std::string linkTypeFor(const std::string& localAddress, const std::vector<platform::Adapter>& adapters) {
  for (const auto& a : adapters)
    for (const auto& ip : a.ipv4)
      if (ip == localAddress) return linkTypeName(a.ifType);
  return "";
}

namespace {

// The adapters, and which of them holds the address the system sends from
// toward the internet.
struct RouteView {
  std::vector<platform::Adapter> adapters;
  size_t route = 0;
};

std::optional<RouteView> routeView() {
  try {
    std::string local = platform::localAddressToward("1.1.1.1", 53);
    if (local.empty()) return std::nullopt;
    auto adapters = fetchAdapters(platform::listAdapters);
    if (!adapters) return std::nullopt;
    // The match is kept as an index next to the moved list, so route must be below
    // adapters.size().
    for (size_t i = 0; i < adapters->size(); ++i)
      for (const auto& ip : (*adapters)[i].ipv4)
        if (ip == local) return RouteView{std::move(*adapters), i};
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<platform::Adapter> routeAdapter() {
  try {
    if (auto v = routeView()) return v->adapters[v->route];
  } catch (...) {
  }
  return std::nullopt;
}

bool usableIPv4(const std::string& a) {
  return !a.empty() && a != "0.0.0.0" && a.rfind("169.254.", 0) != 0;
}

namespace {

// The card with the route toward the tunnel's server carries it; else the
// one the system would send by without the tunnel; else the earlier one.
bool carriesBefore(const platform::Adapter& x, const platform::Adapter& y) {
  if (x.hostRoute != y.hostRoute) return x.hostRoute;
  // The comparison is strict: metric 25 comes before 50, but equal metrics give false both ways,
  // so the adapter listed earlier stays best.
  if (x.defaultRouteMetric && y.defaultRouteMetric) return *x.defaultRouteMetric < *y.defaultRouteMetric;
  return x.defaultRouteMetric.has_value() && !y.defaultRouteMetric.has_value();
}

}  // namespace

Carrier carrierOf(const platform::Adapter& route, const std::vector<platform::Adapter>& adapters) {
  if (route.hardware) return Carrier{route, false, true};
  bool anyHardware = false;
  for (const auto& a : adapters) anyHardware = anyHardware || a.hardware;
  // With no adapter marked as hardware the mark tells nothing, so the route's adapter counts as
  // real.
  if (!anyHardware) return Carrier{route, false, true};
  const platform::Adapter* best = nullptr;
  for (const auto& a : adapters) {
    if (!a.hardware || !a.up || a.name == route.name) continue;
    bool addressed = false;
    for (const auto& ip : a.ipv4) addressed = addressed || usableIPv4(ip);
    if (!addressed) continue;
    if (!best || carriesBefore(a, *best)) best = &a;
  }
  // Hardware exists, but none of it is up with a usable address, so the virtual adapter's speed
  // and kind are not a link's own.
  if (!best) return Carrier{route, false, false};
  return Carrier{*best, true, true};
}

std::optional<Carrier> routeCarrier() {
  try {
    if (auto v = routeView()) return carrierOf(v->adapters[v->route], v->adapters);
  } catch (...) {
  }
  return std::nullopt;
}

std::string localLinkType() {
  auto a = routeAdapter();
  return a ? linkTypeName(a->ifType) : "";
}

}  // namespace quorvel
