// lineemu: a two-port line emulator for the lab's router namespace.
//
// Frames read from one interface with an AF_PACKET socket are written to the
// other. Each direction applies, in this order: random loss; a FIFO served at
// the configured rate, counting whole link-layer frames, with a tail-drop
// buffer sized in milliseconds of that rate; a propagation delay plus or minus
// uniform jitter that never reorders frames. The kernel here has no netem, so
// this is the only way to get delay and loss on a veth path.
//
// Port A faces the client, port B the server: "up" is A->B, "down" is B->A.
//
//   lineemu run --a IF --b IF --ctl SOCK [--lifetime SECONDS] [--rt PRIORITY] [KEY=VALUE ...]
//   lineemu ctl SOCK show
//   lineemu ctl SOCK set KEY=VALUE ...
//   lineemu help
//
// Keys: {up,down}.{rate,delay,jitter,loss,buffer}; without the direction
// prefix a key sets both directions. rate in bit/s with optional k/M/G suffix
// (0 = unlimited), delay/jitter/buffer in ms (fractions allowed), loss in %.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line_model.h"

#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif
#ifndef PACKET_QDISC_BYPASS
#define PACKET_QDISC_BYPASS 20
#endif

namespace {

constexpr size_t kSlotBytes = 2048;   // a 1500-byte MTU frame plus headroom
constexpr size_t kRingSlots = 32768;  // 1 Gbit/s for ~390 ms of 1514-byte frames
constexpr int kBatch = 64;

std::atomic<bool> g_stop{false};
int g_rtPriority = 10;

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

using Params = LineParams;

struct Stats {
  std::atomic<uint64_t> rxFrames{0}, rxBytes{0}, lost{0}, bufferDrops{0}, ringDrops{0},
      txFrames{0}, txBytes{0}, txErrors{0}, tooBig{0};
};

struct Direction {
  const char* name;
  std::string inIf, outIf;
  int inFd = -1, outFd = -1;
  std::mutex mu;  // guards params
  Params params;
  std::atomic<uint64_t> generation{0};
  Stats stats;
};

// Parses "100M", "1.5G", "64k", "0" into bit/s.
std::optional<double> parseRate(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  std::string suf(end);
  double mul = 1;
  if (suf == "" ) mul = 1;
  else if (suf == "k" || suf == "K") mul = 1e3;
  else if (suf == "m" || suf == "M") mul = 1e6;
  else if (suf == "g" || suf == "G") mul = 1e9;
  else return std::nullopt;
  if (!(v >= 0) || !std::isfinite(v)) return std::nullopt;
  return v * mul;
}

std::optional<double> parseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  if (*end != '\0' || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Applies one KEY=VALUE to the matching direction(s); returns an error text.
std::string applySetting(const std::string& kv, Params& up, Params& down) {
  auto eq = kv.find('=');
  if (eq == std::string::npos) return "missing '=' in " + kv;
  std::string key = kv.substr(0, eq), val = kv.substr(eq + 1);
  std::vector<Params*> targets;
  if (key.rfind("up.", 0) == 0) {
    targets = {&up};
    key = key.substr(3);
  } else if (key.rfind("down.", 0) == 0) {
    targets = {&down};
    key = key.substr(5);
  } else {
    targets = {&up, &down};
  }
  for (Params* p : targets) {
    if (key == "rate") {
      auto r = parseRate(val);
      if (!r) return "bad rate " + val;
      p->rateBps = *r;
    } else {
      auto n = parseNumber(val);
      if (!n) return "bad number " + val;
      if (key == "delay") p->delayNs = int64_t(*n * 1e6);
      else if (key == "jitter") p->jitterNs = int64_t(*n * 1e6);
      else if (key == "buffer") p->bufferNs = int64_t(*n * 1e6);
      else if (key == "loss") {
        if (*n > 100) return "loss above 100%";
        p->lossPct = *n;
      } else return "unknown key " + key;
    }
  }
  return "";
}

std::string describe(Direction& d) {
  Params p;
  {
    std::lock_guard<std::mutex> lk(d.mu);
    p = d.params;
  }
  char buf[512];
  auto& s = d.stats;
  snprintf(buf, sizeof buf,
           "%s rate=%.0f delay=%.3f jitter=%.3f loss=%.3f buffer=%.3f rx_frames=%llu rx_bytes=%llu "
           "lost=%llu buffer_drops=%llu ring_drops=%llu tx_frames=%llu tx_bytes=%llu tx_errors=%llu "
           "too_big=%llu\n",
           d.name, p.rateBps, p.delayNs / 1e6, p.jitterNs / 1e6, p.lossPct, p.bufferNs / 1e6,
           (unsigned long long)s.rxFrames.load(), (unsigned long long)s.rxBytes.load(),
           (unsigned long long)s.lost.load(), (unsigned long long)s.bufferDrops.load(),
           (unsigned long long)s.ringDrops.load(), (unsigned long long)s.txFrames.load(),
           (unsigned long long)s.txBytes.load(), (unsigned long long)s.txErrors.load(),
           (unsigned long long)s.tooBig.load());
  return buf;
}

int openPort(const std::string& ifname, bool receive) {
  unsigned idx = if_nametoindex(ifname.c_str());
  if (idx == 0) {
    fprintf(stderr, "lineemu: no interface %s\n", ifname.c_str());
    return -1;
  }
  // A sending socket binds protocol 0 so the kernel never queues frames to it.
  int proto = receive ? htons(ETH_P_ALL) : 0;
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, proto);
  if (fd < 0) {
    perror("lineemu: socket");
    return -1;
  }
  int one = 1;
  int big = 32 << 20;
  if (receive) {
    // Without this the socket would also see the frames the other direction
    // writes to this interface, and bounce them back.
    if (setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) < 0) {
      perror("lineemu: PACKET_IGNORE_OUTGOING");
      close(fd);
      return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) < 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // Arrival times come from the kernel: when this thread is kept off the
    // CPU for a while, the frames that arrived meanwhile still enter the
    // rate queue at their true times instead of all at once, late.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  } else {
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) < 0)
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = proto;
  sll.sll_ifindex = int(idx);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) < 0) {
    perror("lineemu: bind");
    close(fd);
    return -1;
  }
  if (receive) {
    // Frames captured between socket() and bind() may come from any interface.
    char junk[kSlotBytes];
    while (recv(fd, junk, sizeof junk, MSG_DONTWAIT) >= 0) {
    }
  }
  return fd;
}

// One frame waiting for its delivery time.
struct Slot {
  int64_t deliverNs;
  uint32_t len;
  unsigned char data[kSlotBytes];
};

int64_t realtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The monotonic time of a frame's kernel receive stamp, or fallback.
int64_t arrivalOf(msghdr& h, int64_t realToMono, int64_t fallback) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
      timespec ts;
      memcpy(&ts, CMSG_DATA(c), sizeof ts);
      int64_t t = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec + realToMono;
      return std::min(t, fallback);
    }
  }
  return fallback;
}

void runDirection(Direction* d) {
  // The line is hardware in the world being imitated: it must not wait for
  // the CPU behind compilers and browsers. Unprivileged runs go without.
  if (g_rtPriority > 0) {
    sched_param sp{};
    sp.sched_priority = g_rtPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0)
      fprintf(stderr, "lineemu: %s: no real-time priority, timing will suffer under load\n", d->name);
  }
  std::vector<Slot> ring(kRingSlots);
  size_t head = 0, count = 0;  // FIFO of frames in flight, in delivery order
  std::mt19937_64 rng(std::random_device{}() ^ uint64_t(nowNs()));
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  LineModel model;
  uint64_t seenGen = ~uint64_t(0);

  std::vector<unsigned char> rxbuf(size_t(kBatch) * kSlotBytes);
  mmsghdr rxm[kBatch];
  iovec rxiov[kBatch];
  sockaddr_ll rxaddr[kBatch];
  alignas(cmsghdr) char rxctl[kBatch][CMSG_SPACE(sizeof(timespec)) + 64];
  mmsghdr txm[kBatch];
  iovec txiov[kBatch];

  while (!g_stop.load(std::memory_order_relaxed)) {
    if (d->generation.load(std::memory_order_acquire) != seenGen) {
      std::lock_guard<std::mutex> lk(d->mu);
      model.set(d->params);
      seenGen = d->generation.load(std::memory_order_relaxed);
    }

    // Deliver what is due.
    int64_t now = nowNs();
    while (count > 0 && ring[head].deliverNs <= now) {
      int n = 0;
      size_t pos = head;
      while (n < kBatch && n < int(count) && ring[pos].deliverNs <= now) {
        txiov[n].iov_base = ring[pos].data;
        txiov[n].iov_len = ring[pos].len;
        memset(&txm[n], 0, sizeof txm[n]);
        txm[n].msg_hdr.msg_iov = &txiov[n];
        txm[n].msg_hdr.msg_iovlen = 1;
        ++n;
        pos = (pos + 1) % kRingSlots;
      }
      int sent = sendmmsg(d->outFd, txm, unsigned(n), 0);
      if (sent < 0) {
        if (errno == EINTR) continue;
        // A full device queue loses the frame as a real link would.
        sent = 1;
        d->stats.txErrors.fetch_add(1, std::memory_order_relaxed);
      } else {
        uint64_t bytes = 0;
        for (int i = 0; i < sent; ++i) bytes += txiov[i].iov_len;
        d->stats.txFrames.fetch_add(uint64_t(sent), std::memory_order_relaxed);
        d->stats.txBytes.fetch_add(bytes, std::memory_order_relaxed);
      }
      head = (head + size_t(sent)) % kRingSlots;
      count -= size_t(sent);
    }

    // Sleep until the next delivery or the next arrival.
    timespec ts;
    int64_t waitNs = 100'000'000;  // wake regularly to notice stop and new settings
    if (count > 0) waitNs = std::min(waitNs, std::max<int64_t>(0, ring[head].deliverNs - now));
    ts.tv_sec = time_t(waitNs / 1000000000);
    ts.tv_nsec = long(waitNs % 1000000000);
    pollfd pfd{d->inFd, POLLIN, 0};
    int pr = ppoll(&pfd, 1, &ts, nullptr);
    if (pr <= 0) continue;

    for (int i = 0; i < kBatch; ++i) {
      rxiov[i].iov_base = &rxbuf[size_t(i) * kSlotBytes];
      rxiov[i].iov_len = kSlotBytes;
      memset(&rxm[i], 0, sizeof rxm[i]);
      rxm[i].msg_hdr.msg_iov = &rxiov[i];
      rxm[i].msg_hdr.msg_iovlen = 1;
      rxm[i].msg_hdr.msg_name = &rxaddr[i];
      rxm[i].msg_hdr.msg_namelen = sizeof rxaddr[i];
      rxm[i].msg_hdr.msg_control = rxctl[i];
      rxm[i].msg_hdr.msg_controllen = sizeof rxctl[i];
    }
    int got = recvmmsg(d->inFd, rxm, kBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) continue;
    int64_t batchNow = nowNs();
    int64_t realToMono = batchNow - realtimeNs();
    int64_t prevArrival = 0;
    for (int i = 0; i < got; ++i) {
      int64_t arrival = std::max(prevArrival, arrivalOf(rxm[i].msg_hdr, realToMono, batchNow));
      prevArrival = arrival;
      if (rxaddr[i].sll_pkttype == PACKET_OUTGOING) continue;
      uint32_t len = rxm[i].msg_len;
      d->stats.rxFrames.fetch_add(1, std::memory_order_relaxed);
      d->stats.rxBytes.fetch_add(len, std::memory_order_relaxed);
      if (rxm[i].msg_hdr.msg_flags & MSG_TRUNC) {
        d->stats.tooBig.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (count == kRingSlots) {
        d->stats.ringDrops.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      Verdict why;
      std::optional<int64_t> deliver = model.admit(arrival, len, unit(rng), unit(rng), &why);
      if (!deliver) {
        (why == Verdict::kLost ? d->stats.lost : d->stats.bufferDrops).fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      Slot& s = ring[(head + count) % kRingSlots];
      s.deliverNs = *deliver;
      s.len = len;
      memcpy(s.data, rxiov[i].iov_base, len);
      ++count;
    }
  }
}

int usage(FILE* f, int code) {
  fputs(
      "usage:\n"
      "  lineemu run --a IF --b IF --ctl SOCK [--lifetime SECONDS] [--rt PRIORITY] [KEY=VALUE ...]\n"
      "  lineemu ctl SOCK show | set KEY=VALUE ...\n"
      "keys: [up.|down.]rate (bit/s, k/M/G suffix, 0 = unlimited), delay, jitter,\n"
      "      buffer (ms), loss (%); up is A->B, down is B->A\n",
      f);
  return code;
}

int runCtl(int argc, char** argv) {
  if (argc < 4) return usage(stderr, 2);
  std::string path = argv[2];
  std::string line;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) line += ' ';
    line += argv[i];
  }
  line += '\n';
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return usage(stderr, 2);
  strcpy(sa.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    fprintf(stderr, "lineemu: cannot reach %s: %s\n", path.c_str(), strerror(errno));
    return 1;
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return 1;
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, size_t(n));
  close(fd);
  fputs(reply.c_str(), stdout);
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

void onSignal(int) { g_stop.store(true); }

int runEmulator(int argc, char** argv) {
  std::string a, b, ctl;
  double lifetime = 3600;
  Params up, down;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--a") {
      if (!next(a)) return usage(stderr, 2);
    } else if (arg == "--b") {
      if (!next(b)) return usage(stderr, 2);
    } else if (arg == "--ctl") {
      if (!next(ctl)) return usage(stderr, 2);
    } else if (arg == "--rt") {
      if (!next(v) || !parseNumber(v)) return usage(stderr, 2);
      g_rtPriority = int(*parseNumber(v));
    } else if (arg == "--lifetime") {
      if (!next(v) || !parseNumber(v)) return usage(stderr, 2);
      lifetime = *parseNumber(v);
    } else {
      std::string err = applySetting(arg, up, down);
      if (!err.empty()) {
        fprintf(stderr, "lineemu: %s\n", err.c_str());
        return 2;
      }
    }
  }
  if (a.empty() || b.empty() || ctl.empty()) return usage(stderr, 2);

  // The lab must not outlive the script that started it.
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 1;
  // Default timer slack (50 us) would blur sub-millisecond delivery times.
  prctl(PR_SET_TIMERSLACK, 1UL);
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Direction dirUp, dirDown;
  dirUp.name = "up";
  dirUp.inIf = a;
  dirUp.outIf = b;
  dirUp.params = up;
  dirDown.name = "down";
  dirDown.inIf = b;
  dirDown.outIf = a;
  dirDown.params = down;
  for (Direction* d : {&dirUp, &dirDown}) {
    d->inFd = openPort(d->inIf, true);
    d->outFd = openPort(d->outIf, false);
    if (d->inFd < 0 || d->outFd < 0) return 1;
  }

  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  if (ctl.size() >= sizeof sun.sun_path) return usage(stderr, 2);
  strcpy(sun.sun_path, ctl.c_str());
  unlink(ctl.c_str());
  if (bind(lfd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) < 0 || listen(lfd, 8) < 0) {
    perror("lineemu: control socket");
    return 1;
  }

  std::thread tUp(runDirection, &dirUp), tDown(runDirection, &dirDown);
  int64_t deadline = nowNs() + int64_t(lifetime * 1e9);
  fprintf(stderr, "lineemu: running %s <-> %s, control %s\n", a.c_str(), b.c_str(), ctl.c_str());

  while (!g_stop.load()) {
    if (nowNs() > deadline || getppid() != parent) break;
    pollfd pfd{lfd, POLLIN, 0};
    if (poll(&pfd, 1, 200) <= 0) continue;
    int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) continue;
    timeval tv{2, 0};
    setsockopt(cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[1024];
    ssize_t n;
    while (req.find('\n') == std::string::npos && req.size() < 4096 &&
           (n = read(cfd, buf, sizeof buf)) > 0)
      req.append(buf, size_t(n));
    std::istringstream in(req);
    std::string cmd, reply;
    in >> cmd;
    if (cmd == "show") {
      reply = "ok\n" + describe(dirUp) + describe(dirDown);
    } else if (cmd == "set") {
      Params nu, nd;
      {
        std::lock_guard<std::mutex> l1(dirUp.mu);
        nu = dirUp.params;
      }
      {
        std::lock_guard<std::mutex> l2(dirDown.mu);
        nd = dirDown.params;
      }
      std::string tok, err;
      while (err.empty() && in >> tok) err = applySetting(tok, nu, nd);
      if (!err.empty()) {
        reply = "error " + err + "\n";
      } else {
        for (auto [d, np] : {std::pair{&dirUp, nu}, std::pair{&dirDown, nd}}) {
          std::lock_guard<std::mutex> lk(d->mu);
          d->params = np;
          d->generation.fetch_add(1, std::memory_order_release);
        }
        reply = "ok\n" + describe(dirUp) + describe(dirDown);
      }
    } else {
      reply = "error unknown command\n";
    }
    (void)!write(cfd, reply.data(), reply.size());
    close(cfd);
  }
  g_stop.store(true);
  tUp.join();
  tDown.join();
  close(lfd);
  unlink(ctl.c_str());
  fprintf(stderr, "lineemu: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr, 2);
  std::string mode = argv[1];
  if (mode == "run") return runEmulator(argc, argv);
  if (mode == "ctl") return runCtl(argc, argv);
  if (mode == "help" || mode == "--help" || mode == "-h") return usage(stdout, 0);
  return usage(stderr, 2);
}
