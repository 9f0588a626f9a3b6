#include "platform/adapters.h"

// winsock2.h must come before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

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
    out.neededSize = static_cast<uint32_t>(size);
    return out;
  }
  for (const IP_ADAPTER_INFO* a = first; a; a = a->Next) {
    Adapter ad;
    ad.name = std::string(a->AdapterName, ::strnlen(a->AdapterName, sizeof a->AdapterName));
    ad.ifType = static_cast<uint32_t>(a->Type);
    ad.index = static_cast<uint32_t>(a->Index);
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next) ad.ipv4.push_back(addressText(ip->IpAddress));
    out.adapters.push_back(std::move(ad));
  }
  return out;
}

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

}  // namespace quorvel::platform
