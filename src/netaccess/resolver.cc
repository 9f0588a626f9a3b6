#include "netaccess/resolver.h"

#include <ares.h>

#include <atomic>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// ares.h only names struct iovec; on Windows c-ares defines it privately, with this layout.
struct iovec {
  void* iov_base;
  size_t iov_len;
};
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace quorvel {

namespace {

struct Server {
  std::string text;  // "addr:53" or "[addr]:53"
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
};

// The process-wide resolver: written once by useDNS before any request.
std::vector<Server> g_servers;
std::atomic<uint32_t> g_rotation{0};
bool g_installed = false;

// Sockets c-ares opened, with the server each one was given. Guarded, since
// many tasks resolve at once.
std::mutex g_sockMu;
std::vector<std::pair<ares_socket_t, size_t>> g_sockServer;

ares_socket_t rotSocket(int, int type, int protocol, void*) {
  // The rotation advances per connection: this is where one is made. The
  // socket's family follows the picked server, not the one c-ares proposed.
  uint32_t turn = g_rotation.fetch_add(1);
  size_t idx = turn % g_servers.size();
  ares_socket_t s = ::socket(g_servers[idx].family, type, protocol);
  if (s == ARES_SOCKET_BAD) return s;
  // c-ares leaves sockets it did not open itself as they are; a blocking one
  // would wait forever for a reply that was lost.
#ifdef _WIN32
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
#else
  fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
  fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
  std::lock_guard<std::mutex> lk(g_sockMu);
  g_sockServer.emplace_back(s, idx);
  return s;
}

int rotClose(ares_socket_t s, void*) {
  {
    std::lock_guard<std::mutex> lk(g_sockMu);
    for (auto it = g_sockServer.begin(); it != g_sockServer.end(); ++it)
      if (it->first == s) {
        g_sockServer.erase(it);
        break;
      }
  }
#ifdef _WIN32
  return closesocket(s);
#else
  return ::close(s);
#endif
}

int rotConnect(ares_socket_t s, const struct sockaddr*, ares_socklen_t, void*) {
  size_t idx = 0;
  {
    std::lock_guard<std::mutex> lk(g_sockMu);
    for (auto& [fd, i] : g_sockServer)
      if (fd == s) idx = i;
  }
  const Server& srv = g_servers[idx];
  return ::connect(s, reinterpret_cast<const sockaddr*>(&srv.addr), srv.len);
}

ares_ssize_t rotRecvfrom(ares_socket_t s, void* buf, size_t len, int flags, struct sockaddr* from,
                         ares_socklen_t* fromLen, void*) {
#ifdef _WIN32
  return ::recvfrom(s, static_cast<char*>(buf), static_cast<int>(len), flags, from, fromLen);
#else
  return ::recvfrom(s, buf, len, flags, from, fromLen);
#endif
}

ares_ssize_t rotSendv(ares_socket_t s, const struct iovec* vec, int n, void*) {
#ifdef _WIN32
  std::string joined;
  for (int i = 0; i < n; ++i) joined.append(static_cast<const char*>(vec[i].iov_base), vec[i].iov_len);
  return ::send(s, joined.data(), static_cast<int>(joined.size()), 0);
#else
  return ::writev(s, vec, n);
#endif
}

const ares_socket_functions kRotation = {rotSocket, rotClose, rotConnect, rotRecvfrom, rotSendv};

bool parseServer(const std::string& host, Server& out, int port = 53) {
  std::memset(&out.addr, 0, sizeof out.addr);
  if (host.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) return false;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    out.len = sizeof(sockaddr_in6);
    out.family = AF_INET6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&out.addr);
    if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return false;
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    out.len = sizeof(sockaddr_in);
    out.family = AF_INET;
  }
  return true;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// One channel per lookup: its sockets and queries die with the call, so a
// cancelled lookup leaves nothing behind.
class Channel {
 public:
  explicit Channel(bool useInstalled) {
    ares_options opts{};
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    opts.timeout = 1500;
    opts.tries = 2;
    opts.lookups = const_cast<char*>("fb");
    if (ares_init_options(&ch_, &opts, mask) != ARES_SUCCESS) {
      ch_ = nullptr;
      return;
    }
    if (useInstalled) {
      // c-ares needs some server list to build its queries; which one it
      // proposes does not matter, since every connection goes to the rotation.
      std::string csv;
      for (size_t i = 0; i < g_servers.size(); ++i) csv += (i ? "," : "") + g_servers[i].text;
      ares_set_servers_ports_csv(ch_, csv.c_str());
      ares_set_socket_functions(ch_, &kRotation, nullptr);
    }
  }
  ~Channel() {
    if (ch_) ares_destroy(ch_);
  }
  ares_channel get() { return ch_; }

  // Drives the channel until done() or the context ends; polls at most
  // 20 ms at a time so cancelling takes effect quickly.
  template <typename Done>
  bool run(const Context& ctx, Done done) {
    while (!done()) {
      if (ctx.done()) {
        ares_cancel(ch_);
        return false;
      }
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int bits = ares_getsock(ch_, socks, ARES_GETSOCK_MAXNUM);
#ifdef _WIN32
      fd_set rd, wr;
      FD_ZERO(&rd);
      FD_ZERO(&wr);
      int count = 0;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        if (ARES_GETSOCK_READABLE(bits, i)) {
          FD_SET(socks[i], &rd);
          ++count;
        }
        if (ARES_GETSOCK_WRITABLE(bits, i)) {
          FD_SET(socks[i], &wr);
          ++count;
        }
      }
      timeval tv{0, 20000};
      if (count) select(0, &rd, &wr, nullptr, &tv);
      else Sleep(20);
      ares_process(ch_, &rd, &wr);
#else
      pollfd pfd[ARES_GETSOCK_MAXNUM];
      int n = 0;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short ev = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
        if (ev) pfd[n++] = pollfd{socks[i], ev, 0};
      }
      poll(pfd, static_cast<nfds_t>(n), 20);
      bool any = false;
      for (int i = 0; i < n; ++i) {
        ares_socket_t r = (pfd[i].revents & (POLLIN | POLLERR | POLLHUP)) ? pfd[i].fd : ARES_SOCKET_BAD;
        ares_socket_t w = (pfd[i].revents & POLLOUT) ? pfd[i].fd : ARES_SOCKET_BAD;
        if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) {
          ares_process_fd(ch_, r, w);
          any = true;
        }
      }
      // With nothing to read, this is what lets c-ares see its timeouts and
      // send the query again.
      if (!any) ares_process_fd(ch_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
#endif
    }
    return true;
  }

 private:
  ares_channel ch_ = nullptr;
};

std::string statusText(const std::string& what, int status) {
  if (status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_ENONAME)
    return "lookup " + what + ": no such host";
  if (status == ARES_ETIMEOUT) return "lookup " + what + ": i/o timeout";
  return "lookup " + what + ": " + ares_strerror(status);
}

}  // namespace

void resolverGlobalInit() { ares_library_init(ARES_LIB_INIT_ALL); }

void useDNS(const std::vector<std::string>& entries) {
  std::vector<Server> servers;
  for (const auto& raw : entries) {
    std::string t = trim(raw);
    if (t.empty()) continue;
    Server s;
    s.text = t.find(':') != std::string::npos ? "[" + t + "]:53" : t + ":53";
    // An entry that is not an address (an address with a port among them)
    // still counts as a server; connections to it simply fail.
    if (!parseServer(t, s)) s.len = 0;
    servers.push_back(s);
  }
  if (servers.empty()) return;
  g_servers = std::move(servers);
  g_installed = true;
}

void useDNSServers(const std::vector<std::pair<std::string, int>>& servers) {
  std::vector<Server> list;
  for (const auto& [host, port] : servers) {
    Server s;
    s.text = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (!parseServer(host, s, port)) s.len = 0;
    list.push_back(s);
  }
  if (list.empty()) return;
  g_servers = std::move(list);
  g_installed = true;
}

bool resolverInstalled() { return g_installed; }

std::vector<std::string> resolverServers() {
  std::vector<std::string> out;
  for (auto& s : g_servers) out.push_back(s.text);
  return out;
}

Lookup lookupHost(const Context& ctx, const std::string& host, bool ipv4Only) {
  Lookup out;
  Channel ch(g_installed);
  if (!ch.get()) {
    out.err = "lookup " + host + ": resolver unavailable";
    return out;
  }
  struct State {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> addrs;
  } st;
  ares_addrinfo_hints hints{};
  hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
  ares_getaddrinfo(
      ch.get(), host.c_str(), nullptr, &hints,
      [](void* arg, int status, int, ares_addrinfo* res) {
        auto* s = static_cast<State*>(arg);
        s->done = true;
        s->status = status;
        if (status != ARES_SUCCESS || !res) return;
        for (auto* n = res->nodes; n; n = n->ai_next) {
          char buf[INET6_ADDRSTRLEN] = {};
          if (n->ai_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(n->ai_addr)->sin_addr, buf, sizeof buf);
          else if (n->ai_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(n->ai_addr)->sin6_addr, buf, sizeof buf);
          if (buf[0]) s->addrs.push_back(buf);
        }
        ares_freeaddrinfo(res);
      },
      &st);
  if (!ch.run(ctx, [&] { return st.done; })) {
    out.err = "lookup " + host + ": " + ctx.err();
    return out;
  }
  if (st.status != ARES_SUCCESS || st.addrs.empty()) {
    out.err = statusText(host, st.status == ARES_SUCCESS ? ARES_ENODATA : st.status);
    return out;
  }
  out.names = std::move(st.addrs);
  return out;
}

Lookup lookupAddr(const Context& ctx, const std::string& ip) {
  Lookup out;
  unsigned char addr[16];
  int family = ip.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (inet_pton(family, ip.c_str(), addr) != 1) {
    out.err = "unrecognized address " + ip;
    return out;
  }
  Channel ch(g_installed);
  if (!ch.get()) {
    out.err = "lookup " + ip + ": resolver unavailable";
    return out;
  }
  struct State {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> names;
  } st;
  ares_gethostbyaddr(
      ch.get(), addr, family == AF_INET ? 4 : 16, family,
      [](void* arg, int status, int, hostent* h) {
        auto* s = static_cast<State*>(arg);
        s->done = true;
        s->status = status;
        if (status != ARES_SUCCESS || !h) return;
        if (h->h_name) s->names.push_back(h->h_name);
        for (char** a = h->h_aliases; a && *a; ++a) s->names.push_back(*a);
      },
      &st);
  if (!ch.run(ctx, [&] { return st.done; })) {
    out.err = "lookup " + ip + ": " + ctx.err();
    return out;
  }
  if (st.status != ARES_SUCCESS || st.names.empty()) {
    out.err = statusText(ip, st.status == ARES_SUCCESS ? ARES_ENODATA : st.status);
    return out;
  }
  out.names = std::move(st.names);
  return out;
}

}  // namespace quorvel
