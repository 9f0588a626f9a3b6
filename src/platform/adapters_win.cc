/*
 * Collects facts about the computer's network adapters, addresses and routes from the Windows IP
 * Helper and Winsock calls. The IPv4 list is built in passes: GetAdaptersInfo gives the records,
 * GetIfEntry2 adds interface facts, and the forwarding table then marks host routes and
 * default-route metrics on the records already collected. The IPv6 query stands apart and joins
 * routes to adapters by IPv6 interface index. The two functions at the end let a connected UDP
 * socket choose a route, and each pairs its own WSAStartup with a WSACleanup.
 */
#include "platform/adapters.h"

#include "platform/routes_win.h"

// winsock2.h must come before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::platform {

namespace {

// The text of an address entry: at most 16 bytes, ended by a zero byte when shorter.
std::string addressText(const IP_ADDRESS_STRING& s) {
  constexpr size_t kMax = sizeof s.String;
  size_t n = 0;
  while (n < kMax && s.String[n] != '\0') ++n;
  return std::string(s.String, n);
}

}  // namespace

// The caller picks the buffer size and retries: when it is too small, the result carries the
// system's code and neededSize but no adapters. A size of 0 still allocates one byte, so the call
// gets a real pointer.
AdapterListing listAdapters(uint32_t bufferSize) {
  AdapterListing out;
  // operator new[] gives storage aligned for IP_ADAPTER_INFO.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bufferSize ? bufferSize : 1]);
  if (!buffer) {
    out.code = ERROR_NOT_ENOUGH_MEMORY;
    return out;
  }
  ULONG size = bufferSize;
  auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
  DWORD rc = ::GetAdaptersInfo(first, &size);
  if (rc != ERROR_SUCCESS) {
    out.code = static_cast<uint32_t>(rc);
    // On ERROR_BUFFER_OVERFLOW the call has replaced size with the number of bytes it needs.
    out.neededSize = static_cast<uint32_t>(size);
    return out;
  }
  for (const IP_ADAPTER_INFO* a = first; a; a = a->Next) {
    Adapter ad;
    // strnlen stops at the end of the array, so a name that fills it without a zero byte is not
    // read past.
    ad.name = std::string(a->AdapterName, ::strnlen(a->AdapterName, sizeof a->AdapterName));
    ad.ifType = static_cast<uint32_t>(a->Type);
    ad.index = static_cast<uint32_t>(a->Index);
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next) ad.ipv4.push_back(addressText(ip->IpAddress));
    MIB_IF_ROW2 row{};
    row.InterfaceIndex = a->Index;
    // Index 0 names no interface. When the lookup is skipped or fails, hardware and up keep the
    // values a new Adapter starts with.
    if (a->Index != 0 && ::GetIfEntry2(&row) == NO_ERROR) {
      RowFacts f = rowFacts(row);
      ad.hardware = f.hardware;
      ad.up = f.up;
    }
    out.adapters.push_back(std::move(ad));
  }
  MIB_IPFORWARD_TABLE2* table = nullptr;
  // Routes only add to the list: if the table cannot be read, the adapters are returned without
  // route facts.
  if (::GetIpForwardTable2(AF_INET, &table) == NO_ERROR && table) {
    auto metrics = interfaceMetrics();
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& r = table->Table[i];
      if (r.DestinationPrefix.PrefixLength != 32 || r.NextHop.si_family != AF_INET || r.NextHop.Ipv4.sin_addr.s_addr == 0)
        continue;
      for (auto& ad : out.adapters)
        if (ad.index != 0 && ad.index == r.InterfaceIndex) ad.hostRoute = true;
    }
    for (auto& ad : out.adapters) {
      // The callback gives nullopt for routes of other interfaces, so the choice is made for this
      // adapter alone.
      const MIB_IPFORWARD_ROW2* best = lowestDefaultRoute(table->Table, table->NumEntries, AF_INET,
                                                          [&](const MIB_IPFORWARD_ROW2& r) -> std::optional<ULONG> {
                                                            if (r.InterfaceIndex != ad.index) return std::nullopt;
                                                            return metrics(r);
                                                          });
      if (best) {
        auto m = metrics(*best);
        // Windows ranks routes by route metric plus interface metric, for example 10 + 25 = 35.
        // The sum is taken in 64 bits and capped, because in 32 bits 0xFFFFFFFF + 25 would wrap to
        // 24 and look like a very good route.
        ULONG64 sum = static_cast<ULONG64>(best->Metric) + m.value_or(0);
        ad.defaultRouteMetric = static_cast<uint32_t>(sum > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : sum);
      }
    }
    ::FreeMibTable(table);
  }
  return out;
}

// A failed system call or an exception ends the search early, and the result then holds what was
// gathered up to that point.
IPv6Facts ipv6Facts() {
  IPv6Facts out;
  try {
    constexpr ULONG kFlags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                             GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    // The list can grow between the call that sizes it and the next one.
    ULONG size = 15000;
    std::unique_ptr<unsigned char[]> buffer;
    DWORD rc = ERROR_BUFFER_OVERFLOW;
    // Starting rc as an overflow makes the loop run at least once. Each overflow leaves the needed
    // size in size for the next allocation; after three overflows the result stays empty.
    for (int call = 0; call < 3 && rc == ERROR_BUFFER_OVERFLOW; ++call) {
      buffer.reset(new (std::nothrow) unsigned char[size ? size : 1]);
      if (!buffer) return out;
      rc = ::GetAdaptersAddresses(AF_INET6, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()),
                                  &size);
    }
    if (rc != ERROR_SUCCESS) return out;
    std::vector<std::pair<ULONG, std::string>> upAdapters;  // IPv6 interface index, name
    // Gateway lists and the routing table can both report the same adapter, so a name is added
    // only once, in the order first met.
    auto addRoute = [&](const std::string& name) {
      for (const auto& known : out.defaultRouteAdapters)
        if (known == name) return;
      out.defaultRouteAdapters.push_back(name);
    };
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); a; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      std::string name = a->AdapterName ? a->AdapterName : "";
      for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
        const SOCKADDR* sa = u->Address.lpSockaddr;
        if (!sa || sa->sa_family != AF_INET6 || u->Address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in6)))
          continue;
        IPv6Address ip;
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        ip.temporary = u->SuffixOrigin == IpSuffixOriginRandom;
        ip.deprecated = u->DadState == IpDadStateDeprecated;
        // A deprecated address still serves existing connections, so it is not counted here. That
        // leaves states such as tentative and duplicate.
        ip.unusable = u->DadState != IpDadStatePreferred && u->DadState != IpDadStateDeprecated;
        ip.adapter = name;
        out.addresses.push_back(std::move(ip));
      }
      // Must come before the length check below, which can skip the rest of the turn: the routing
      // table is matched against this list.
      upAdapters.emplace_back(a->Ipv6IfIndex, name);
      // Records of systems older than the gateway list end before it.
      if (a->Length < offsetof(IP_ADAPTER_ADDRESSES, FirstGatewayAddress) + sizeof a->FirstGatewayAddress) continue;
      for (const IP_ADAPTER_GATEWAY_ADDRESS* g = a->FirstGatewayAddress; g; g = g->Next) {
        const SOCKADDR* sa = g->Address.lpSockaddr;
        if (sa && sa->sa_family == AF_INET6) {
          addRoute(name);
          break;
        }
      }
    }
    // The routing table too: a default route without a gateway (a tunnel, a
    // point-to-point link) lists none, and Wine lists IPv6 gateways nowhere.
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (::GetIpForwardTable2(AF_INET6, &table) == NO_ERROR && table) {
      for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        // Prefix length 0 is ::/0, the default route. Further down, an index of 0 is passed over
        // because it means the adapter has no IPv6 interface.
        if (row.DestinationPrefix.PrefixLength != 0) continue;
        for (const auto& [index, name] : upAdapters)
          if (index != 0 && index == row.InterfaceIndex) addRoute(name);
      }
      ::FreeMibTable(table);
    }
  } catch (...) {
  }
  return out;
}

// Connecting a UDP socket sends no packet: it makes the system pick a route and a source address,
// which getsockname then reads. ip must be a numeric IPv4 address; a host name, like any failing
// step, gives "".
std::string localAddressToward(const char* ip, uint16_t port) {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return "";
  std::string result;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  SOCKET s = INVALID_SOCKET;
  if (::inet_pton(AF_INET, ip, &to.sin_addr) == 1) s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s != INVALID_SOCKET) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      sockaddr_in local{};
      int len = sizeof local;
      if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
        // The address is in network byte order, so its bytes in memory are already in written
        // order: C0 A8 01 05 becomes 192.168.1.5.
        const auto* b = reinterpret_cast<const unsigned char*>(&local.sin_addr);
        result = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                 std::to_string(b[3]);
      }
    }
    ::closesocket(s);
  }
  ::WSACleanup();
  return result;
}

// As with the IPv4 function, connect sends nothing: true means that the system found a route, not
// that the host answered.
bool routeTowardIPv6(const char* ip) {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  bool ok = false;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(53);
  if (::inet_pton(AF_INET6, ip, &to.sin6_addr) == 1) {
    SOCKET s = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) {
      ok = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
      ::closesocket(s);
    }
  }
  ::WSACleanup();
  return ok;
}

}  // namespace quorvel::platform
