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

#include <string>

#include "platform/link_stats.h"

namespace quorvel::platform {

// Each pointer is the answer of one call, null when the call failed or was
// not made: the current connection, the RSSI, the channel number, the
// connected BSS's entry and the adapter's interface row. The connection and
// the BSS entry are asked for only with the user's consent to location
// (located); without them the rates come from the interface row. The
// figures of a failed call are named in `missing`.
LinkReading fromWlan(const WLAN_CONNECTION_ATTRIBUTES* conn, const LONG* rssi, const ULONG* channel,
                     const WLAN_BSS_ENTRY* bss, const MIB_IF_ROW2* row, bool located);

// Whether the user has already let desktop programs use the location: the
// three switches of Settings > Privacy & security > Location (the device's,
// the user's, and "Let desktop apps access your location"), as the consent
// store in the registry holds them, each "Allow". Reading them cannot prompt.
bool locationConsent(const std::wstring& device, const std::wstring& user, const std::wstring& desktopApps);
bool locationAllowed();


// A wired link's speeds from its interface row (bit/s); null when the call failed.
LinkReading fromIfRow(const MIB_IF_ROW2* row);

}  // namespace quorvel::platform
