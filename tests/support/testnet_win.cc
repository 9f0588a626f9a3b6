// TestNet for the Windows build, whose tests run under Wine: a Windows
// program there cannot start the Linux node process itself, so it asks the
// broker (tools/windows/testnet-broker.js, started by scripts/test-windows and
// named by QUORVEL_TESTNET_BROKER=PORT) for a network of its own. The broker
// connection plays the part of the POSIX child's stdin pipe: closing it ends
// the network. Files of the network are Linux paths, seen here through the
// Z: drive that Wine maps to the Linux root.
#include "testnet.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadyTimeout = std::chrono::seconds(20);

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void startWinsock() {
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!ok) throw std::runtime_error("testnet: WSAStartup failed");
}

class Sock {
 public:
  explicit Sock(SOCKET s = INVALID_SOCKET) : s_(s) {}
  ~Sock() { reset(); }
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;
  SOCKET get() const { return s_; }
  SOCKET release() { SOCKET s = s_; s_ = INVALID_SOCKET; return s; }
  void reset() { if (s_ != INVALID_SOCKET) ::closesocket(s_); s_ = INVALID_SOCKET; }

 private:
  SOCKET s_;
};

// Connects to 127.0.0.1:port within the deadline.
SOCKET connectLoopback(int port, Clock::time_point deadline, const char* what) {
  Sock sock(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (sock.get() == INVALID_SOCKET) throw std::runtime_error(std::string(what) + ": socket failed");
  u_long nonblocking = 1;
  ::ioctlsocket(sock.get(), FIONBIO, &nonblocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    throw std::runtime_error(std::string(what) + ": connect failed");
  }
  fd_set w, e;
  FD_ZERO(&w);
  FD_ZERO(&e);
  FD_SET(sock.get(), &w);
  FD_SET(sock.get(), &e);
  int ms = msLeft(deadline);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int r = ::select(0, nullptr, &w, &e, &tv);
  if (r <= 0 || FD_ISSET(sock.get(), &e)) throw std::runtime_error(std::string(what) + ": connect failed");
  return sock.release();
}

// Waits until s is readable; false at the deadline.
bool waitReadable(SOCKET s, Clock::time_point deadline) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  int ms = msLeft(deadline);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return ::select(0, &r, nullptr, nullptr, &tv) > 0;
}

// Reads up to and without the first '\n'.
std::string readLine(SOCKET s, Clock::time_point deadline, const char* what) {
  std::string line;
  for (;;) {
    if (!waitReadable(s, deadline)) throw std::runtime_error(std::string(what) + ": no answer in time");
    char c;
    int n = ::recv(s, &c, 1, 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) throw std::runtime_error(std::string(what) + ": connection closed early");
    if (c == '\n') return line;
    line += c;
  }
}

std::string httpExchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  startWinsock();
  const auto deadline = Clock::now() + timeout;
  Sock sock(connectLoopback(port, deadline, "testnet control"));
  size_t sent = 0;
  while (sent < request.size()) {
    int n = ::send(sock.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() != WSAEWOULDBLOCK) throw std::runtime_error("testnet control: send failed");
      if (Clock::now() >= deadline) throw std::runtime_error("testnet control: timed out");
      ::Sleep(1);
      continue;
    }
    sent += static_cast<size_t>(n);
  }
  std::string response;
  for (;;) {
    if (!waitReadable(sock.get(), deadline)) throw std::runtime_error("testnet control: timed out");
    char buf[16384];
    int n = ::recv(sock.get(), buf, sizeof buf, 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n < 0) throw std::runtime_error("testnet control: recv failed");
    if (n == 0) break;
    response.append(buf, static_cast<size_t>(n));
  }
  auto headEnd = response.find("\r\n\r\n");
  if (headEnd == std::string::npos || response.compare(0, 5, "HTTP/") != 0) {
    throw std::runtime_error("testnet control: malformed answer");
  }
  auto sp = response.find(' ');
  int status = std::atoi(response.c_str() + sp + 1);
  std::string body = response.substr(headEnd + 4);
  if (status != 200) {
    throw std::runtime_error("testnet control: status " + std::to_string(status) + ": " + body);
  }
  return body;
}

std::string windowsPath(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

}  // namespace

TestNet::TestNet() {
  startWinsock();
  const char* broker = std::getenv("QUORVEL_TESTNET_BROKER");
  if (!broker || !*broker) {
    throw std::runtime_error("testnet: QUORVEL_TESTNET_BROKER is not set (scripts/test-windows starts the broker)");
  }
  const auto deadline = Clock::now() + kReadyTimeout;
  Sock sock(connectLoopback(std::atoi(broker), deadline, "testnet broker"));
  std::string line = readLine(sock.get(), deadline, "testnet broker");
  info_ = nlohmann::json::parse(line, nullptr, false);
  if (!info_.is_object() || !info_.contains("control")) {
    throw std::runtime_error("testnet: ready line lacks the control port: " + line);
  }
  for (auto& [key, value] : info_.items()) {
    if (value.is_string() && !value.get<std::string>().empty() && value.get<std::string>()[0] == '/') {
      value = windowsPath(value.get<std::string>());
    }
  }
  if (info_.contains("dir") && info_["dir"].is_string()) dir_ = info_["dir"].get<std::string>();
  pid_ = info_.value("pid", 0);
  // A SOCKET is a small kernel handle value; it fits the int the header keeps.
  stdinFd_ = static_cast<int>(sock.release());
}

TestNet::~TestNet() { stop(); }

int TestNet::stop() {
  if (stdinFd_ < 0) return status_;
  SOCKET s = static_cast<SOCKET>(stdinFd_);
  stdinFd_ = -1;
  pid_ = -1;
  // Closing our sending side is the network's end of input; the broker
  // answers with its exit status.
  ::shutdown(s, SD_SEND);
  int status = -1;
  try {
    std::string line = readLine(s, Clock::now() + std::chrono::seconds(3), "testnet broker");
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("exit") && j["exit"].is_number_integer()) status = j["exit"].get<int>();
  } catch (const std::exception&) {
  }
  ::closesocket(s);
  status_ = status;
  return status_;
}

std::string TestNet::exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  return httpExchange(port, request, timeout);
}

}  // namespace quorvel::test
