#include "platform/way_out.h"

#include "platform/routes_win.h"

// winsock2.h must come before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <netioapi.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace quorvel::platform {

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point t0) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0).count();
  return static_cast<double>((us + 50) / 100) / 10.0;
}

bool usableAddress(const SOCKADDR* sa) {
  if (sa->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return a != 0 && (a >> 16) != 0xA9FE;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
    bool linkLocal = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
    bool zero = true;
    for (int i = 0; i < 15; ++i) zero = zero && a[i] == 0;
    return !linkLocal && !zero;  // also leaves out :: and ::1
  }
  return false;
}

bool anyLinkUp() {
  ULONG size = 16 * 1024;
  for (int call = 0; call < 3; ++call) {
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[size]);
    if (!buf) return false;
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get());
    ULONG rc = ::GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr, first, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) continue;
    if (rc != NO_ERROR) return false;
    std::vector<InterfaceState> seen;
    for (auto* a = first; a; a = a->Next) {
      if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      InterfaceState s;
      s.name = a->AdapterName ? a->AdapterName : "";
      MIB_IF_ROW2 row{};
      row.InterfaceIndex = a->IfIndex ? a->IfIndex : a->Ipv6IfIndex;
      if (row.InterfaceIndex != 0 && ::GetIfEntry2(&row) == NO_ERROR)
        s.hardware = rowFacts(row).hardware;
      s.running = a->OperStatus == IfOperStatusUp;
      for (auto* u = a->FirstUnicastAddress; s.running && u; u = u->Next)
        if (u->Address.lpSockaddr && usableAddress(u->Address.lpSockaddr)) s.addressed = true;
      seen.push_back(std::move(s));
    }
    return linkFromInterfaces(seen);
  }
  return false;
}

std::string addressText(const SOCKADDR_INET& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.si_family == AF_INET) {
    if (a.Ipv4.sin_addr.s_addr == 0) return "";
    ::inet_ntop(AF_INET, &a.Ipv4.sin_addr, buf, sizeof buf);
  } else if (a.si_family == AF_INET6) {
    static const IN6_ADDR zero{};
    if (std::memcmp(&a.Ipv6.sin6_addr, &zero, sizeof zero) == 0) return "";
    ::inet_ntop(AF_INET6, &a.Ipv6.sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::optional<double> tcpAnswer(const std::string& gateway, uint32_t scope, Steady::time_point end) {
  sockaddr_storage base{};
  int len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&base);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&base);
  if (::inet_pton(AF_INET, gateway.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, gateway.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_scope_id = scope;
    len = sizeof *v6;
  } else {
    return std::nullopt;
  }
  std::vector<SOCKET> socks;
  auto t0 = Steady::now();
  for (uint16_t port : {53, 80, 443}) {
    sockaddr_storage to = base;
    if (to.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(port);
    else reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(port);
    SOCKET s = ::socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) continue;
    u_long nb = 1;
    ::ioctlsocket(s, FIONBIO, &nb);
    // A connect the computer itself fails at once reached nobody.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), len) == 0 || ::WSAGetLastError() == WSAEWOULDBLOCK) {
      socks.push_back(s);
    } else {
      ::closesocket(s);
    }
  }
  std::optional<double> out;
  // Windows reports a refused connect only after its own retries (about a
  // second each), so the wait is in short steps up to the end.
  while (!out && !socks.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Steady::now()).count();
    if (left <= 0) break;
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    for (SOCKET s : socks) {
      FD_SET(s, &wr);
      FD_SET(s, &ex);
    }
    timeval tv{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
    if (::select(0, nullptr, &wr, &ex, &tv) <= 0) break;
    for (SOCKET s : socks) {
      if (FD_ISSET(s, &wr)) out = msSince(t0);
      if (FD_ISSET(s, &ex)) {
        int err = 0, el = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el);
        if (err == WSAECONNREFUSED) out = msSince(t0);
      }
    }
    if (!out) {
      // Sockets that failed otherwise stay in the exception set; drop them.
      std::vector<SOCKET> keep;
      for (SOCKET s : socks) {
        if (FD_ISSET(s, &ex)) ::closesocket(s);
        else keep.push_back(s);
      }
      socks.swap(keep);
    }
  }
  for (SOCKET s : socks) ::closesocket(s);
  return out;
}

std::optional<double> icmpEcho(const std::string& gateway, DWORD timeoutMs) {
  IN_ADDR a{};
  if (::inet_pton(AF_INET, gateway.c_str(), &a) != 1) return std::nullopt;
  HANDLE h = ::IcmpCreateFile();
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  char data[8] = {'q', 'v', 'r', 'e', 'a', 'c', 'h', 0};
  unsigned char reply[sizeof(ICMP_ECHO_REPLY) + sizeof data + 64];
  auto t0 = Steady::now();
  DWORD n = ::IcmpSendEcho2(h, nullptr, nullptr, nullptr, a.s_addr, data, sizeof data, nullptr, reply, sizeof reply,
                            timeoutMs);
  std::optional<double> out;
  if (n > 0 && reinterpret_cast<ICMP_ECHO_REPLY*>(reply)->Status == IP_SUCCESS) out = msSince(t0);
  ::IcmpCloseHandle(h);
  return out;
}

}  // namespace

LinkState readLinkState() {
  LinkState out;
  WSADATA wsa;
  bool wsaOK = ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0;  // for inet_ntop
  try {
    out.link = anyLinkUp();
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (::GetIpForwardTable2(AF_UNSPEC, &table) == NO_ERROR && table) {
      // The gateway is the one of the route the system uses: the lowest
      // metric, the route's own plus its interface's.
      auto metric = interfaceMetrics();
      const MIB_IPFORWARD_ROW2* r4 = lowestDefaultRoute(table->Table, table->NumEntries, AF_INET, metric);
      const MIB_IPFORWARD_ROW2* r6 = lowestDefaultRoute(table->Table, table->NumEntries, AF_INET6, metric);
      out.route = r4 || r6;
      std::string v4 = r4 ? addressText(r4->NextHop) : "";
      std::string v6 = r6 ? addressText(r6->NextHop) : "";
      uint32_t scope6 = r6 ? r6->InterfaceIndex : 0;
      ::FreeMibTable(table);
      if (!v4.empty()) {
        out.gateway = v4;
      } else if (!v6.empty()) {
        out.gateway = v6;
        out.scope = scope6;
      }
    }
  } catch (...) {
  }
  if (wsaOK) ::WSACleanup();
  return out;
}

std::optional<double> gatewayRoundTrip(const std::string& gateway, uint32_t scope, std::chrono::milliseconds timeout) {
  try {
    auto end = Steady::now() + timeout;
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::nullopt;
    std::optional<double> out;
    // IcmpSendEcho2 needs no elevation; an IPv6 gateway, or one that drops
    // echoes, is asked by connecting instead.
    if (gateway.find(':') == std::string::npos) {
      out = icmpEcho(gateway, static_cast<DWORD>(timeout.count() / 2));
    }
    if (!out) out = tcpAnswer(gateway, scope, end);
    ::WSACleanup();
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel::platform
