#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/platform.h"

namespace quorvel::platform {

// Windows sizes its send backlog to the connection itself (ideal send
// backlog), so there is nothing to cap here.
void limitUnsentBytes(uintptr_t, int) {}

bool socketConnected(uintptr_t socket) {
  sockaddr_storage peer{};
  int len = sizeof peer;
  return getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

int socketLocalPort(uintptr_t socket) {
  sockaddr_storage own{};
  int len = sizeof own;
  if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&own), &len) != 0) return 0;
  if (own.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&own)->sin_port);
  if (own.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&own)->sin6_port);
  return 0;
}

void closeSocket(uintptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

void waitReadable(const std::vector<uintptr_t>& sockets, int ms) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(sockets.size());
  for (uintptr_t s : sockets) fds.push_back(WSAPOLLFD{static_cast<SOCKET>(s), POLLRDNORM, 0});
  // WSAPoll with no sockets returns at once instead of waiting.
  if (fds.empty()) Sleep(static_cast<DWORD>(ms));
  else WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
}

}  // namespace quorvel::platform

namespace quorvel::platform {

void prepareConsole() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace quorvel::platform
