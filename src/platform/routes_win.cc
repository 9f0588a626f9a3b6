#include "platform/routes_win.h"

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
    if (!best || metric < bestMetric) {
      best = &row;
      bestMetric = metric;
    }
  }
  return best;
}

std::optional<ULONG> interfaceMetric(const MIB_IPFORWARD_ROW2& row) {
  MIB_IPINTERFACE_ROW ip{};
  ip.Family = row.DestinationPrefix.Prefix.si_family;
  ip.InterfaceLuid = row.InterfaceLuid;
  ip.InterfaceIndex = row.InterfaceIndex;
  // A system that cannot tell the interface's metric leaves the route's own
  // to decide; a disconnected interface's routes carry nothing.
  if (::GetIpInterfaceEntry(&ip) != NO_ERROR) return 0;
  if (!ip.Connected) return std::nullopt;
  return ip.Metric;
}

RowFacts rowFacts(const MIB_IF_ROW2& row) {
  RowFacts f;
  f.hardware = row.InterfaceAndOperStatusFlags.HardwareInterface;
  f.up = row.OperStatus == IfOperStatusUp;
  return f;
}

}  // namespace quorvel::platform
