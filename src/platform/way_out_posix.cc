#include "platform/way_out.h"

#include "platform/adapters.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvel::platform {

namespace {

constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

using Steady = std::chrono::steady_clock;

std::string readText(const char* path) {
  std::ifstream f(path);
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

bool hexDigits(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool usableAddress(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return a != 0 && (a >> 16) != 0xA9FE;  // 169.254/16 is what a link gives without a network
  }
  if (sa->sa_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_LOOPBACK(&a);
  }
  return false;
}

double msSince(Steady::time_point t0) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0).count();
  return static_cast<double>((us + 50) / 100) / 10.0;
}

int remainingMs(Steady::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool fillAddress(const std::string& text, uint32_t scope, uint16_t port, sockaddr_storage& ss, socklen_t& len) {
  ss = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_scope_id = scope;
    len = sizeof *v6;
    return true;
  }
  return false;
}

// One echo on an ICMP datagram socket, which Linux allows to the groups in
// net.ipv4.ping_group_range. Nothing when the socket is refused or no reply came.
std::optional<double> icmpEcho(const sockaddr_storage& to, socklen_t len, Steady::time_point end, bool& allowed) {
  bool v6 = to.ss_family == AF_INET6;
  int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
  allowed = fd >= 0;
  if (fd < 0) return std::nullopt;
  unsigned char packet[16] = {};
  packet[0] = static_cast<unsigned char>(v6 ? 128 : ICMP_ECHO);  // the kernel fills in the identifier and checksum
  packet[7] = 1;
  auto t0 = Steady::now();
  std::optional<double> out;
  if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), len) >= 0) {
    unsigned char reply[256];
    for (;;) {
      int wait = remainingMs(end);
      pollfd p{fd, POLLIN, 0};
      if (wait <= 0 || ::poll(&p, 1, wait) <= 0) break;
      ssize_t n = ::recv(fd, reply, sizeof reply, 0);
      if (n <= 0) break;  // an ICMP error (unreachable) ends the wait
      if (reply[0] == (v6 ? 129 : static_cast<int>(ICMP_ECHOREPLY))) {
        out = msSince(t0);
        break;
      }
    }
  } else {
    allowed = errno != EACCES && errno != EPERM;
  }
  ::close(fd);
  return out;
}

// Whether a refused connect was refused by the gateway itself. A refusal by
// an ICMP error names its sender in the socket's error queue (IP_RECVERR);
// one this computer made (a firewall's reject rule toward the gateway)
// names the computer's own address. A refusal by a TCP reset names nobody
// and is taken as the gateway's.
bool refusedByGateway(int fd, const sockaddr_storage& gateway) {
  char control[512];
  char data[64];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return true;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
    bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
    if (!v4 && !v6) continue;
    const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    if (ee->ee_origin != SO_EE_ORIGIN_ICMP && ee->ee_origin != SO_EE_ORIGIN_ICMP6) continue;
    const sockaddr* from = SO_EE_OFFENDER(ee);
    if (from->sa_family == AF_INET && gateway.ss_family == AF_INET)
      return reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr ==
             reinterpret_cast<const sockaddr_in*>(&gateway)->sin_addr.s_addr;
    if (from->sa_family == AF_INET6 && gateway.ss_family == AF_INET6)
      return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr,
                         &reinterpret_cast<const sockaddr_in6*>(&gateway)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
  }
  return true;
}

// Connects to ports 53, 80 and 443 at once; the first to be accepted or
// refused by the gateway is its answer.
std::optional<double> tcpAnswer(const sockaddr_storage& base, socklen_t len, Steady::time_point end) {
  const uint16_t ports[] = {53, 80, 443};
  std::vector<pollfd> fds;
  auto t0 = Steady::now();
  std::optional<double> out;
  for (uint16_t port : ports) {
    sockaddr_storage to = base;
    if (to.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(port);
    else reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(port);
    int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int one = 1;
    if (to.ss_family == AF_INET) ::setsockopt(fd, SOL_IP, IP_RECVERR, &one, sizeof one);
    else ::setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &one, sizeof one);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), len);
    if (rc == 0 || (errno == ECONNREFUSED && refusedByGateway(fd, base))) out = msSince(t0);
    // A connect the computer itself failed at once (a route that rejects, a
    // firewall's drop or reject, no route at all) reached nobody; its socket
    // would poll as ready with no error left to read.
    if (rc == 0 || errno == EINPROGRESS) fds.push_back(pollfd{fd, POLLOUT, 0});
    else ::close(fd);
    if (out) break;
  }
  while (!out && !fds.empty()) {
    int wait = remainingMs(end);
    if (wait <= 0 || ::poll(fds.data(), fds.size(), wait) <= 0) break;
    for (size_t i = 0; i < fds.size() && !out; ++i) {
      if (!fds[i].revents) continue;
      int err = 0;
      socklen_t el = sizeof err;
      ::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &el);
      if (err == 0 || (err == ECONNREFUSED && refusedByGateway(fds[i].fd, base))) out = msSince(t0);
      ::close(fds[i].fd);
      fds.erase(fds.begin() + static_cast<long>(i));
      --i;
    }
  }
  for (auto& p : fds) ::close(p.fd);
  return out;
}

}  // namespace

DefaultRoute defaultRouteIPv4(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    auto f = fields(line);
    if (f.size() < 8 || !hexDigits(f[1], 8) || !hexDigits(f[2], 8) || !hexDigits(f[7], 8)) continue;
    unsigned flags = static_cast<unsigned>(std::strtoul(f[3].c_str(), nullptr, 16));
    // A blackhole route has no device ("*") and, unlike unreachable and
    // prohibit, no reject flag either.
    if (f[1] != "00000000" || f[7] != "00000000" || !(flags & kRouteUp) || (flags & kRouteReject) || f[0] == "*")
      continue;
    DefaultRoute r;
    r.found = true;
    r.dev = f[0];
    // The kernel prints the address as one number in its own byte order, so
    // storing the number back gives the address bytes.
    in_addr a{};
    a.s_addr = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 16));
    char buf[INET_ADDRSTRLEN] = {};
    if (a.s_addr != 0 && ::inet_ntop(AF_INET, &a, buf, sizeof buf)) r.gateway = buf;
    return r;
  }
  return {};
}

DefaultRoute defaultRouteIPv6(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    auto f = fields(line);
    if (f.size() < 10 || !hexDigits(f[0], 32) || !hexDigits(f[4], 32)) continue;
    unsigned flags = static_cast<unsigned>(std::strtoul(f[8].c_str(), nullptr, 16));
    if (f[0] != std::string(32, '0') || f[1] != "00" || !(flags & kRouteUp) || (flags & kRouteReject) ||
        f[9] == "lo")
      continue;
    DefaultRoute r;
    r.found = true;
    r.dev = f[9];
    in6_addr a{};
    for (int i = 0; i < 16; ++i) a.s6_addr[i] = static_cast<uint8_t>(std::stoul(f[4].substr(2 * i, 2), nullptr, 16));
    char buf[INET6_ADDRSTRLEN] = {};
    if (!IN6_IS_ADDR_UNSPECIFIED(&a) && ::inet_ntop(AF_INET6, &a, buf, sizeof buf)) r.gateway = buf;
    return r;
  }
  return {};
}

LinkState readLinkState() {
  LinkState out;
  try {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      std::vector<InterfaceState> seen;
      for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || (a->ifa_flags & IFF_LOOPBACK)) continue;
        // getifaddrs lists an interface once per address (and once for its
        // link layer); aliases carry a label after the device's name.
        std::string name = a->ifa_name;
        name = name.substr(0, name.find(':'));
        InterfaceState* it = nullptr;
        for (auto& s : seen)
          if (s.name == name) it = &s;
        if (!it) {
          seen.push_back(InterfaceState{name, hardwareFromSys("/sys/class/net", name), false, false});
          it = &seen.back();
        }
        if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING)) {
          it->running = true;
          if (a->ifa_addr && usableAddress(a->ifa_addr)) it->addressed = true;
        }
      }
      ::freeifaddrs(list);
      out.link = linkFromInterfaces(seen);
    }
    DefaultRoute v4 = defaultRouteIPv4(readText("/proc/net/route"));
    DefaultRoute v6 = defaultRouteIPv6(readText("/proc/net/ipv6_route"));
    out.route = v4.found || v6.found;
    if (v4.found && !v4.gateway.empty()) {
      out.gateway = v4.gateway;
    } else if (v6.found && !v6.gateway.empty()) {
      out.gateway = v6.gateway;
      out.scope = ::if_nametoindex(v6.dev.c_str());
    }
  } catch (...) {
  }
  return out;
}

std::optional<double> gatewayRoundTrip(const std::string& gateway, uint32_t scope, std::chrono::milliseconds timeout) {
  try {
    sockaddr_storage to{};
    socklen_t len = 0;
    if (!fillAddress(gateway, scope, 0, to, len)) return std::nullopt;
    auto end = Steady::now() + timeout;
    // A router that drops echoes may still accept or refuse a connection,
    // so the echo gets half the time.
    bool allowed = false;
    auto echo = icmpEcho(to, len, Steady::now() + timeout / 2, allowed);
    if (echo) return echo;
    return tcpAnswer(to, len, end);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel::platform
