#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <string>

#include "platform/loopback.h"
#include "platform/task_group.h"

namespace quorvel::platform {

namespace {

class Sock {
 public:
  explicit Sock(SOCKET s = INVALID_SOCKET) : s_(s) {}
  ~Sock() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// Winsock is started by the HTTP library already; the count makes one more
// start and its cleanup harmless.
struct Winsock {
  bool ok = false;
  Winsock() {
    WSADATA d;
    ok = WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }
  ~Winsock() {
    if (ok) WSACleanup();
  }
};

void limitWaits(SOCKET s) {
  DWORD ms = 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void sendForever(SOCKET s, std::string_view record) {
  for (;;) {
    size_t done = 0;
    while (done < record.size()) {
      int n = send(s, record.data() + done, static_cast<int>(record.size() - done), 0);
      if (n <= 0) return;  // the receiver closed, or stopped taking data
      done += static_cast<size_t>(n);
    }
  }
}

}  // namespace

std::optional<LoopbackRun> loopbackTransfer(std::string_view record, std::chrono::nanoseconds budget,
                                            int64_t maxBytes, const std::function<bool(std::string_view)>& onRecord) {
  if (record.empty()) return std::nullopt;
  Winsock ws;
  if (!ws.ok) return std::nullopt;
  Sock listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (listener.get() == INVALID_SOCKET) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::nullopt;
  Sock receiver(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (receiver.get() == INVALID_SOCKET) return std::nullopt;
  limitWaits(receiver.get());
  if (connect(receiver.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::nullopt;
  auto sender = std::make_unique<Sock>(accept(listener.get(), nullptr, nullptr));
  if (sender->get() == INVALID_SOCKET) return std::nullopt;
  limitWaits(sender->get());

  // The feeder sends until this side stops reading, so it cannot run here:
  // with no thread to be had there is no figure.
  TaskGroup feeder;
  if (!feeder.runBeside([s = sender->get(), record] { sendForever(s, record); })) return std::nullopt;
  std::string buf(record.size(), '\0');
  LoopbackCount count(budget, maxBytes, onRecord);
  for (;;) {
    size_t got = 0;
    while (got < buf.size()) {
      int n = recv(receiver.get(), buf.data() + got, static_cast<int>(buf.size() - got), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < buf.size() || !count.arrived(buf)) break;
  }
  // The sender stops at its next send once the receiver is gone.
  shutdown(receiver.get(), SD_BOTH);
  shutdown(sender->get(), SD_BOTH);
  feeder.wait();
  return count.run();
}

}  // namespace quorvel::platform
