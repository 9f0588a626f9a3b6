#include "platform/link_stats.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/wlan_win.h"
#include "result/ascii.h"

namespace quorvel::platform {

namespace {

// The adapter's name is its GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string guidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The Native Wi-Fi API is loaded from the system folder only when a Wi-Fi
// link is read: a computer without the WLAN service (a server, Wine) has no
// wlanapi.dll, and a program that imported it would not start there.
struct Wlan {
  HMODULE dll = nullptr;
  decltype(&::WlanOpenHandle) open = nullptr;
  decltype(&::WlanCloseHandle) close = nullptr;
  decltype(&::WlanEnumInterfaces) enumInterfaces = nullptr;
  decltype(&::WlanQueryInterface) query = nullptr;
  decltype(&::WlanGetNetworkBssList) bssList = nullptr;
  decltype(&::WlanFreeMemory) freeMemory = nullptr;
  HANDLE handle = nullptr;

  Wlan() {
    dll = ::LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return;
    open = reinterpret_cast<decltype(open)>(reinterpret_cast<void*>(::GetProcAddress(dll, "WlanOpenHandle")));
    close = reinterpret_cast<decltype(close)>(reinterpret_cast<void*>(::GetProcAddress(dll, "WlanCloseHandle")));
    enumInterfaces =
        reinterpret_cast<decltype(enumInterfaces)>(reinterpret_cast<void*>(::GetProcAddress(dll, "WlanEnumInterfaces")));
    query = reinterpret_cast<decltype(query)>(reinterpret_cast<void*>(::GetProcAddress(dll, "WlanQueryInterface")));
    bssList =
        reinterpret_cast<decltype(bssList)>(reinterpret_cast<void*>(::GetProcAddress(dll, "WlanGetNetworkBssList")));
    freeMemory =
        reinterpret_cast<decltype(freeMemory)>(reinterpret_cast<void*>(::GetProcAddress(dll, "WlanFreeMemory")));
    DWORD version = 0;
    if (!open || !close || !enumInterfaces || !query || !freeMemory || open(2, nullptr, &version, &handle) != ERROR_SUCCESS)
      handle = nullptr;
  }
  ~Wlan() {
    if (handle) close(handle, nullptr);
    if (dll) ::FreeLibrary(dll);
  }
  Wlan(const Wlan&) = delete;
  Wlan& operator=(const Wlan&) = delete;

  // Memory the API hands out goes back to it.
  template <typename T>
  std::unique_ptr<T, std::function<void(T*)>> own(T* p) {
    return std::unique_ptr<T, std::function<void(T*)>>(p, [f = freeMemory](T* q) {
      if (q) f(q);
    });
  }

  template <typename T>
  std::unique_ptr<T, std::function<void(T*)>> ask(const GUID& g, WLAN_INTF_OPCODE op) {
    DWORD size = 0;
    void* data = nullptr;
    if (query(handle, &g, op, nullptr, &size, &data, nullptr) != ERROR_SUCCESS || size < sizeof(T)) {
      if (data) freeMemory(data);
      data = nullptr;
    }
    return own(static_cast<T*>(data));
  }
};

// The consent store's "Value" of one location switch; "" when absent.
std::wstring consentValue(HKEY root, const wchar_t* key) {
  wchar_t buf[32] = {};
  DWORD size = sizeof buf;
  if (::RegGetValueW(root, key, L"Value", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return L"";
  buf[31] = 0;
  return buf;
}

bool readIfRow(uint32_t index, MIB_IF_ROW2& row) {
  row = MIB_IF_ROW2{};
  row.InterfaceIndex = index;
  return index != 0 && ::GetIfEntry2(&row) == NO_ERROR;
}

LinkReading readWifi(const Adapter& a) {
  MIB_IF_ROW2 row;
  bool rowOk = readIfRow(a.index, row);
  Wlan w;
  if (!w.handle) return fromWlan(nullptr, nullptr, nullptr, nullptr, rowOk ? &row : nullptr, false);
  WLAN_INTERFACE_INFO_LIST* raw = nullptr;
  if (w.enumInterfaces(w.handle, nullptr, &raw) != ERROR_SUCCESS) raw = nullptr;
  auto list = w.own(raw);
  const GUID* guid = nullptr;
  for (DWORD i = 0; list && i < list->dwNumberOfItems; ++i)
    if (asciiEqualsNoCase(guidText(list->InterfaceInfo[i].InterfaceGuid), a.name))
      guid = &list->InterfaceInfo[i].InterfaceGuid;
  if (!guid) return fromWlan(nullptr, nullptr, nullptr, nullptr, rowOk ? &row : nullptr, false);
  auto rssi = w.ask<LONG>(*guid, wlan_intf_opcode_rssi);
  auto channel = w.ask<ULONG>(*guid, wlan_intf_opcode_channel_number);
  // The current connection and the BSS list are refused without the user's
  // consent to location, and the first refusal raises the system's prompt:
  // they are asked for only where the consent is already given.
  bool located = locationAllowed();
  std::unique_ptr<WLAN_CONNECTION_ATTRIBUTES, std::function<void(WLAN_CONNECTION_ATTRIBUTES*)>> conn;
  if (located) conn = w.ask<WLAN_CONNECTION_ATTRIBUTES>(*guid, wlan_intf_opcode_current_connection);
  const WLAN_BSS_ENTRY* bss = nullptr;
  WLAN_BSS_LIST* rawBss = nullptr;
  if (conn && w.bssList) {
    const auto& assoc = conn->wlanAssociationAttributes;
    // The API takes the network's name by a pointer it does not write through.
    if (w.bssList(w.handle, guid, const_cast<DOT11_SSID*>(&assoc.dot11Ssid), assoc.dot11BssType,
                  conn->wlanSecurityAttributes.bSecurityEnabled, nullptr, &rawBss) != ERROR_SUCCESS)
      rawBss = nullptr;
  }
  auto bssList = w.own(rawBss);
  for (DWORD i = 0; bssList && i < bssList->dwNumberOfItems; ++i)
    if (std::memcmp(bssList->wlanBssEntries[i].dot11Bssid, conn->wlanAssociationAttributes.dot11Bssid,
                    sizeof(DOT11_MAC_ADDRESS)) == 0)
      bss = &bssList->wlanBssEntries[i];
  return fromWlan(conn.get(), rssi.get(), channel.get(), bss, rowOk ? &row : nullptr, located);
}

}  // namespace

bool locationConsent(const std::wstring& device, const std::wstring& user, const std::wstring& desktopApps) {
  return device == L"Allow" && user == L"Allow" && desktopApps == L"Allow";
}

bool locationAllowed() {
  // A policy that turns location off, or denies it to every program, wins
  // over the switches (which it greys out).
  DWORD v = 0, size = sizeof v;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Microsoft\\Windows\\LocationAndSensors", L"DisableLocation",
                     RRF_RT_REG_DWORD, nullptr, &v, &size) == ERROR_SUCCESS && v == 1)
    return false;
  size = sizeof v;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Microsoft\\Windows\\AppPrivacy", L"LetAppsAccessLocation",
                     RRF_RT_REG_DWORD, nullptr, &v, &size) == ERROR_SUCCESS && v == 2)
    return false;
  const wchar_t* store = L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
  std::wstring desktop = std::wstring(store) + L"\\NonPackaged";
  return locationConsent(consentValue(HKEY_LOCAL_MACHINE, store), consentValue(HKEY_CURRENT_USER, store),
                         consentValue(HKEY_CURRENT_USER, desktop.c_str()));
}

LinkReading fromWlan(const WLAN_CONNECTION_ATTRIBUTES* conn, const LONG* rssi, const ULONG* channel,
                     const WLAN_BSS_ENTRY* bss, const MIB_IF_ROW2* row, bool located) {
  LinkReading out;
  if (conn) {
    const auto& a = conn->wlanAssociationAttributes;
    out.phyType = static_cast<int>(a.dot11PhyType);
    out.signalPct = static_cast<int>(a.wlanSignalQuality > 100 ? 100 : a.wlanSignalQuality);
    // The rates are in kbit/s.
    if (a.ulRxRate > 0) out.rxMbps = a.ulRxRate / 1000.0;
    if (a.ulTxRate > 0) out.txMbps = a.ulTxRate / 1000.0;
  }
  // The interface row's link speeds are the radio's current rates (bit/s).
  LinkReading rates = fromIfRow(row);
  if (!out.rxMbps) out.rxMbps = rates.speedMbps;
  if (!out.txMbps) out.txMbps = rates.txSpeedMbps;
  if (rssi && *rssi < 0) out.signalDbm = static_cast<int>(*rssi);
  if (channel && *channel > 0) out.channel = static_cast<int>(*channel);
  // The centre frequency is in kHz.
  if (bss && bss->ulChCenterFrequency > 0) out.freqMhz = static_cast<int>(bss->ulChCenterFrequency / 1000);
  out.locationWithheld = !located;
  if (!conn) out.missing = {"phy", "signal_pct"};
  if (!out.rxMbps) out.missing.push_back("rx_mbps");
  if (!out.txMbps) out.missing.push_back("tx_mbps");
  if (!out.signalDbm) out.missing.push_back("signal_dbm");
  if (!out.channel) out.missing.push_back("channel");
  if (!out.freqMhz && !out.channel) out.missing.push_back("band_ghz");
  return out;
}

LinkReading fromIfRow(const MIB_IF_ROW2* row) {
  LinkReading out;
  // An unknown or absent speed reads 0 or all ones.
  auto mbps = [](ULONG64 bps) -> std::optional<double> {
    if (bps == 0 || bps == ~0ULL) return std::nullopt;
    return static_cast<double>(bps) / 1e6;
  };
  if (row && row->MediaConnectState == MediaConnectStateConnected) {
    out.speedMbps = mbps(row->ReceiveLinkSpeed);
    out.txSpeedMbps = mbps(row->TransmitLinkSpeed);
  }
  if (!out.speedMbps) out.missing.push_back("rx_mbps");
  if (!out.txSpeedMbps) out.missing.push_back("tx_mbps");
  return out;
}

LinkReading readLink(const Adapter& a, const std::string& kind) {
  try {
    if (kind == "wifi") return readWifi(a);
    MIB_IF_ROW2 row;
    bool ok = readIfRow(a.index, row);
    return fromIfRow(ok ? &row : nullptr);
  } catch (...) {
    return LinkReading{};
  }
}

}  // namespace quorvel::platform
