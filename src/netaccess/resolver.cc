#include "netaccess/resolver.h"

#include <ares.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include "netaccess/address.h"
#include "result/ascii.h"
#include "result/labels.h"

namespace quorvel {

namespace {

struct Server {
  DnsServer value;   // family 0 unless c-ares can be given the address
  std::string text;  // "addr:53", "[addr]:53", or a bracketed entry that does not read as it was written
  ares_addr_port_node node{};
  bool ok() const { return value.family != 0; }
};

// The process-wide resolver: written once by useDNS before any request.
std::vector<Server> g_servers;
std::atomic<uint32_t> g_rotation{0};
bool g_installed = false;

// A server of that address and port, usable when the address parses.
Server makeServer(const std::string& host, int port) {
  Server out;
  out.value = DnsServer{host, port, 0};
  out.text = joinHostPort(host, port);
  out.node.udp_port = port;
  out.node.tcp_port = port;
  if (familyOf(host) == 6) {
    if (inet_pton(AF_INET6, host.c_str(), &out.node.addr.addr6) != 1) return out;
    out.node.family = AF_INET6;
    out.value.family = 6;
  } else {
    if (inet_pton(AF_INET, host.c_str(), &out.node.addr.addr4) != 1) return out;
    out.node.family = AF_INET;
    out.value.family = 4;
  }
  return out;
}

// One channel per lookup: its sockets and queries die with the call, so a
// cancelled lookup leaves nothing behind. With servers of our own, the
// channel knows them in rotation order starting at this lookup's turn: c-ares
// asks the first and takes its answer, and moves on to the next one only when
// that server fails or does not answer.
class Channel {
 public:
  // A direct channel takes every reply as it comes (a refusal is an answer of
  // that server, not a reason to ask again) and asks once.
  Channel(const std::vector<const Server*>& servers, const char* lookups, int timeoutMs = 1500, bool direct = false) {
    ares_options opts{};
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_NOROTATE;
    opts.timeout = timeoutMs;
    opts.tries = direct ? 1 : 2;
    opts.lookups = const_cast<char*>(lookups);
    if (direct) {
      mask |= ARES_OPT_FLAGS;
      opts.flags = ARES_FLAG_NOCHECKRESP;
    }
    if (ares_init_options(&ch_, &opts, mask) != ARES_SUCCESS) {
      ch_ = nullptr;
      return;
    }
    if (!servers.empty()) {
      std::vector<ares_addr_port_node> nodes;
      for (const Server* s : servers) nodes.push_back(s->node);
      for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
      nodes.back().next = nullptr;
      if (ares_set_servers_ports(ch_, nodes.data()) != ARES_SUCCESS) {
        ares_destroy(ch_);
        ch_ = nullptr;
      }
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

LookupEnd lookupEnd(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
      return LookupEnd::NoSuchName;
    case ARES_ETIMEOUT:
      return LookupEnd::NoAnswer;
    case ARES_EREFUSED:
    case ARES_ECONNREFUSED:
      return LookupEnd::Refused;
    default:
      return LookupEnd::Failed;
  }
}

// The servers of this lookup's turn: the rotation's next server first, then
// the others in rotation order for c-ares to fall back on. Without servers of
// our own, none (the system's). False, with err set, when the server whose
// turn it is cannot be used.
bool takeTurn(std::vector<const Server*>& out, const std::string& what, std::string& err) {
  out.clear();
  if (!g_installed || g_servers.empty()) return true;
  uint32_t turn = g_rotation.fetch_add(1);
  size_t n = g_servers.size();
  size_t first = turn % n;
  if (!g_servers[first].ok()) {
    err = "lookup " + what + " on " + g_servers[first].text + ": not a server address";
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const Server& s = g_servers[(first + i) % n];
    if (s.ok()) out.push_back(&s);
  }
  return true;
}

}  // namespace

void resolverGlobalInit() { ares_library_init(ARES_LIB_INIT_ALL); }

void useDNS(const std::vector<std::string>& entries) {
  std::vector<Server> servers;
  for (const auto& raw : entries) {
    std::string_view t = asciiTrim(raw);
    if (t.empty()) continue;
    if (t.front() == '[') {
      // "[v6]" and "[v6]:port" name an IPv6 server the way it is usually
      // written; an entry in brackets that does not read so is kept as written.
      if (auto hp = splitHostPort(t, 53)) {
        servers.push_back(makeServer(hp->host, hp->port));
      } else {
        Server s;
        s.value = DnsServer{std::string(t), 53, 0};
        s.text = std::string(t);
        servers.push_back(s);
      }
    } else {
      // Any other entry with a colon is an IPv6 address on port 53; one that
      // is not an address (an address with a port among them) still takes
      // its turns in the rotation, and lookups sent to it fail.
      servers.push_back(makeServer(std::string(t), 53));
    }
  }
  if (servers.empty()) return;
  g_servers = std::move(servers);
  g_installed = true;
}

void useDNSServers(const std::vector<std::pair<std::string, int>>& servers) {
  std::vector<Server> list;
  for (const auto& [host, port] : servers) list.push_back(makeServer(host, port));
  if (list.empty()) return;
  g_servers = std::move(list);
  g_installed = true;
}

bool resolverInstalled() { return g_installed; }

std::vector<DnsServer> resolverServers() {
  std::vector<DnsServer> out;
  for (auto& s : g_servers) out.push_back(s.value);
  return out;
}

Lookup lookupHost(const Context& ctx, const std::string& host, bool ipv4Only) {
  Lookup out;
  std::vector<const Server*> servers;
  if (!takeTurn(servers, host, out.err)) return out;
  // The hosts file first, as the system's resolver would.
  Channel ch(servers, "fb");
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
    out.end = LookupEnd::NoAnswer;
    return out;
  }
  if (st.status != ARES_SUCCESS || st.addrs.empty()) {
    int status = st.status == ARES_SUCCESS ? ARES_ENODATA : st.status;
    out.err = statusText(host, status);
    out.end = lookupEnd(status);
    return out;
  }
  out.names = std::move(st.addrs);
  out.end = LookupEnd::Answered;
  return out;
}

Lookup lookupAddr(const Context& ctx, const std::string& ip) {
  Lookup out;
  unsigned char addr[16];
  int family = familyOf(ip) == 6 ? AF_INET6 : AF_INET;
  if (inet_pton(family, ip.c_str(), addr) != 1) {
    out.err = "unrecognized address " + ip;
    return out;
  }
  std::vector<const Server*> servers;
  if (!takeTurn(servers, ip, out.err)) return out;
  // DNS only: a hosts-file line would put its own first name in place of the
  // first name of the PTR answer.
  Channel ch(servers, "b");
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
        // c-ares lists every PTR name of the answer, in its order, among the
        // aliases, and makes the last one the host name.
        for (char** a = h->h_aliases; a && *a; ++a) s->names.push_back(*a);
        if (s->names.empty() && h->h_name) s->names.push_back(h->h_name);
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

DnsAnswer askServer(const Context& ctx, const std::string& server, int port, const std::string& name, DnsClass cls,
                    DnsType type, std::chrono::milliseconds limit) {
  DnsAnswer out;
  Server s = makeServer(server, port);
  if (!s.ok()) {
    out.status = labels::kDnsError;
    return out;
  }
  int timeoutMs = static_cast<int>(std::max<long long>(1, limit.count()));
  Channel ch({&s}, "b", timeoutMs, true);
  if (!ch.get()) {
    out.status = labels::kDnsError;
    return out;
  }
  struct State {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> txt;
    Clock::time_point at;
  } st;
  auto t0 = Clock::now();
  ares_query(
      ch.get(), name.c_str(), static_cast<int>(cls), static_cast<int>(type),
      [](void* arg, int status, int, unsigned char* abuf, int alen) {
        auto* s = static_cast<State*>(arg);
        s->at = Clock::now();
        s->done = true;
        s->status = status;
        if (status != ARES_SUCCESS || !abuf) return;
        ares_txt_reply* txt = nullptr;
        // Another type's answer, or none, parses as "no data": still an
        // answer, with no strings.
        if (ares_parse_txt_reply(abuf, alen, &txt) != ARES_SUCCESS) return;
        for (auto* t = txt; t; t = t->next)
          s->txt.emplace_back(reinterpret_cast<const char*>(t->txt), t->length);
        ares_free_data(txt);
      },
      &st);
  // Past its own limit c-ares reports a timeout; the context's end comes first
  // only when the caller's budget is shorter.
  if (!ch.run(ctx.withTimeout(limit + std::chrono::milliseconds(200)), [&] { return st.done; })) {
    out.status = labels::kTimeout;
    return out;
  }
  switch (st.status) {
    case ARES_SUCCESS:
    case ARES_ENODATA:
      out.status = labels::kAnswer;
      break;
    case ARES_ENOTFOUND:
      out.status = labels::kNxdomain;
      break;
    case ARES_EREFUSED:
      out.status = labels::kRefused;
      break;
    case ARES_ESERVFAIL:
      out.status = labels::kServfail;
      break;
    case ARES_ENOTIMP:
      out.status = labels::kNotimp;
      break;
    case ARES_EFORMERR:
      out.status = labels::kFormerr;
      break;
    case ARES_EBADRESP:
      // Something answered, in a form no resolver sends.
      out.status = labels::kMalformed;
      break;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
      // A closed UDP port is a server that does not answer.
      out.status = labels::kTimeout;
      return out;
    default:
      out.status = labels::kDnsError;
      return out;
  }
  out.ms = std::chrono::duration<double, std::milli>(st.at - t0).count();
  out.txt = std::move(st.txt);
  return out;
}

std::vector<DnsServer> systemDnsServers() {
  std::vector<DnsServer> out;
  ares_channel ch = nullptr;
  if (ares_init(&ch) != ARES_SUCCESS) return out;
  ares_addr_port_node* list = nullptr;
  if (ares_get_servers_ports(ch, &list) == ARES_SUCCESS) {
    for (auto* n = list; n; n = n->next) {
      char buf[INET6_ADDRSTRLEN] = {};
      if (n->family == AF_INET) inet_ntop(AF_INET, &n->addr.addr4, buf, sizeof buf);
      else if (n->family == AF_INET6) inet_ntop(AF_INET6, &n->addr.addr6, buf, sizeof buf);
      if (buf[0]) out.push_back(DnsServer{buf, n->udp_port ? n->udp_port : 53, n->family == AF_INET6 ? 6 : 4});
    }
    ares_free_data(list);
  }
  ares_destroy(ch);
  return out;
}

}  // namespace quorvel
