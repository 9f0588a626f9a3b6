// The Native Wi-Fi API's and the interface table's structures turned into a
// link reading, apart from the calls so that tests can build the structures.
#pragma once

// winsock2.h must come before windows.h; ws2tcpip.h brings ws2ipdef.h,
// without which netioapi.h leaves out MIB_IF_ROW2.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <wlanapi.h>

#include "platform/link_stats.h"

namespace quorvel::platform {

// Each pointer is the answer of one call, null when the call failed: the
// current connection, the RSSI, the channel number and the connected BSS's
// entry. The figures of a failed call are named in `missing`.
LinkReading fromWlan(const WLAN_CONNECTION_ATTRIBUTES* conn, const LONG* rssi, const ULONG* channel,
                     const WLAN_BSS_ENTRY* bss);

// A wired link's speeds from its interface row (bit/s); null when the call failed.
LinkReading fromIfRow(const MIB_IF_ROW2* row);

}  // namespace quorvel::platform
