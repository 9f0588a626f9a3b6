#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/loopback.h"
#include "platform/task_group.h"

namespace quorvel::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void limitWaits(int fd) {
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void sendForever(int fd, std::string_view record) {
  for (;;) {
    size_t done = 0;
    while (done < record.size()) {
      ssize_t n = send(fd, record.data() + done, record.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the receiver closed, or stopped taking data
      done += static_cast<size_t>(n);
    }
  }
}

}  // namespace

std::optional<LoopbackRun> loopbackTransfer(std::string_view record, std::chrono::nanoseconds budget,
                                            int64_t maxBytes, const std::function<bool(std::string_view)>& onRecord) {
  if (record.empty()) return std::nullopt;
  Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::nullopt;
  Fd receiver(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receiver.get() < 0) return std::nullopt;
  limitWaits(receiver.get());
  // The listener's queue takes the connection at once: no wait here.
  if (connect(receiver.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::nullopt;
  auto sender = std::make_unique<Fd>(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (sender->get() < 0) return std::nullopt;
  limitWaits(sender->get());

  // The feeder sends until this side stops reading, so it cannot run here:
  // with no thread to be had there is no figure.
  TaskGroup feeder;
  if (!feeder.runBeside([fd = sender->get(), record] { sendForever(fd, record); })) return std::nullopt;
  std::string buf(record.size(), '\0');
  LoopbackCount count(budget, maxBytes, onRecord);
  for (;;) {
    size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = recv(receiver.get(), buf.data() + got, buf.size() - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < buf.size() || !count.arrived(buf)) break;
  }
  // The sender stops at its next send once the receiver is gone.
  shutdown(receiver.get(), SHUT_RDWR);
  shutdown(sender->get(), SHUT_RDWR);
  feeder.wait();
  return count.run();
}

}  // namespace quorvel::platform
