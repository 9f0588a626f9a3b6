// The IPv4 and IPv6 default routes as Windows chooses among them, and what an
// interface row says of its adapter, apart from the calls so that tests can
// build the rows.
#pragma once

// winsock2.h must come before windows.h; ws2tcpip.h brings ws2ipdef.h,
// without which netioapi.h leaves out the table rows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <functional>
#include <optional>

namespace quorvel::platform {

// The default route the system uses for a family: of the rows with a
// zero-length prefix, the one with the lowest metric, the route's own plus
// its interface's (interfaceMetric; a row whose interface gives none, being
// disconnected, is left out). Null when there is none.
const MIB_IPFORWARD_ROW2* lowestDefaultRoute(
    const MIB_IPFORWARD_ROW2* rows, ULONG count, ADDRESS_FAMILY family,
    const std::function<std::optional<ULONG>(const MIB_IPFORWARD_ROW2&)>& interfaceMetric);

// The interface metric of each adapter that is up, for each family, as
// GetAdaptersAddresses gives them (Ipv4Metric, Ipv6Metric; Wine has no
// GetIpInterfaceEntry). The lookup gives none for an interface that is not
// up, and 0 for every route when the adapters cannot be listed (the routes'
// own metrics then decide).
std::function<std::optional<ULONG>(const MIB_IPFORWARD_ROW2&)> interfaceMetrics();

// An interface row's adapter: a network card of the computer's own (the
// HardwareInterface flag, which VPN, Hyper-V, WSL and other virtual adapters
// lack), and up.
struct RowFacts {
  bool hardware = false;
  bool up = false;
};
RowFacts rowFacts(const MIB_IF_ROW2& row);

}  // namespace quorvel::platform
