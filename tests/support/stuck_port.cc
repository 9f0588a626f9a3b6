/*
 * Produces a loopback port on which new connection attempts stall. The constructor listens on a
 * port the system picks, never accepts, and starts four connections of its own to use up the
 * queue. Those sockets and the listener stay open until the destructor, because closing them would
 * end the stall.
 */
#include "support/stuck_port.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorvel::test {
namespace {

#ifdef _WIN32
using Sock = SOCKET;
void closeSock(uintptr_t s) { closesocket(static_cast<SOCKET>(s)); }
void nonBlocking(Sock s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}
#else
using Sock = int;
void closeSock(uintptr_t s) { ::close(static_cast<int>(s)); }
void nonBlocking(Sock s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK); }
#endif

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

StuckPort::StuckPort() {
#ifdef _WIN32
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
#endif
  Sock l = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  listener_ = static_cast<uintptr_t>(l);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 0) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("stuck port: cannot listen");
  // The bind asked for port 0, so the real number is known only from what getsockname wrote back
  // into a.
  port_ = ntohs(a.sin_port);
  // Connections that complete fill the accept queue; a few spare ones make
  // sure of it whatever the system counts as a backlog of zero.
  for (int i = 0; i < 4; ++i) {
    Sock c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Once the queue is full a blocking connect would hang the constructor itself.
    nonBlocking(c);
    sockaddr_in to = loopback(port_);
    ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
    fillers_.push_back(static_cast<uintptr_t>(c));
  }
  // The connects return before their handshakes finish; the pause gives them time to fill the
  // queue before a test uses the port.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

StuckPort::~StuckPort() {
  for (uintptr_t c : fillers_) closeSock(c);
  closeSock(listener_);
}

}  // namespace quorvel::test
