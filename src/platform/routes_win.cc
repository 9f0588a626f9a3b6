/*
 * Ranks default routes by the sum of route metric and interface metric. interfaceMetrics takes one
 * snapshot of the adapters and returns a lookup that owns its copy, so later adapter changes don't
 * show in it. lowestDefaultRoute asks such a lookup about each candidate row and returns a pointer
 * into the caller's array, which must therefore outlive the result.
 */
#include "platform/routes_win.h"

#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <utility>

namespace quorvel::platform {

const MIB_IPFORWARD_ROW2* lowestDefaultRoute(
    const MIB_IPFORWARD_ROW2* rows, ULONG count, ADDRESS_FAMILY family,
    const std::function<std::optional<ULONG>(const MIB_IPFORWARD_ROW2&)>& interfaceMetric) {
  const MIB_IPFORWARD_ROW2* best = nullptr;
  ULONG64 bestMetric = 0;
  for (ULONG i = 0; rows && i < count; ++i) {
    const MIB_IPFORWARD_ROW2& row = rows[i];
    if (row.DestinationPrefix.PrefixLength != 0 || row.DestinationPrefix.Prefix.si_family != family) continue;
    auto ifMetric = interfaceMetric(row);
    if (!ifMetric) continue;
    // The sum can pass 32 bits: both parts may be as high as 0xFFFFFFFF.
    ULONG64 metric = static_cast<ULONG64>(row.Metric) + *ifMetric;
    // Strict comparison keeps the earlier row on a tie: 25 + 10 and 5 + 30 both give 35, and the
    // first stays.
    if (!best || metric < bestMetric) {
      best = &row;
      bestMetric = metric;
    }
  }
  return best;
}

std::function<std::optional<ULONG>(const MIB_IPFORWARD_ROW2&)> interfaceMetrics() {
  using Key = std::pair<NET_IFINDEX, ADDRESS_FAMILY>;
  std::map<Key, ULONG> metrics;
  bool listed = false;
  ULONG size = 16 * 1024;
  // On overflow the call has written the size it needs into size, so the next pass allocates that
  // much; the list may grow in between, hence more than one retry.
  for (int call = 0; call < 3; ++call) {
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[size]);
    if (!buf) break;
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get());
    ULONG rc = ::GetAdaptersAddresses(AF_UNSPEC,
                                      GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                          GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME,
                                      nullptr, first, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) continue;
    if (rc != NO_ERROR) break;
    listed = true;
    for (auto* a = first; a; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp) continue;
      // Records of systems older than the metrics end before them.
      if (a->Length < offsetof(IP_ADAPTER_ADDRESSES, Ipv6Metric) + sizeof a->Ipv6Metric) continue;
      // An index of 0 means the adapter lacks that family, so it gets no entry.
      if (a->IfIndex) metrics[{a->IfIndex, static_cast<ADDRESS_FAMILY>(AF_INET)}] = a->Ipv4Metric;
      if (a->Ipv6IfIndex) metrics[{a->Ipv6IfIndex, static_cast<ADDRESS_FAMILY>(AF_INET6)}] = a->Ipv6Metric;
    }
    break;
  }
  return [listed, metrics](const MIB_IPFORWARD_ROW2& row) -> std::optional<ULONG> {
    // A failed listing is kept apart from an empty map, which would leave out every route.
    if (!listed) return 0;
    auto it = metrics.find({row.InterfaceIndex, row.DestinationPrefix.Prefix.si_family});
    if (it == metrics.end()) return std::nullopt;
    return it->second;
  };
}

RowFacts rowFacts(const MIB_IF_ROW2& row) {
  RowFacts f;
  f.hardware = row.InterfaceAndOperStatusFlags.HardwareInterface;
  f.up = row.OperStatus == IfOperStatusUp;
  return f;
}

}  // namespace quorvel::platform
