// TCP's own counters read from a real loopback connection, and the slot that
// keeps a closed socket from being read.
#include "platform/tcp_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "speed/tcp_window.h"

namespace quorvel {
namespace {

struct Pair {
  int client = -1, server = -1;
  Pair() {
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lst, 1) != 0 ||
        getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(lst);
      return;
    }
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) server = accept(lst, nullptr, nullptr);
    close(lst);
  }
  ~Pair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// Sends n bytes one way and reads them all on the other end.
void move(const Pair& p, size_t n) {
  std::vector<char> buf(n, 'x');
  std::thread reader([&] {
    std::vector<char> in(65536);
    size_t got = 0;
    while (got < n) {
      ssize_t k = recv(p.server, in.data(), in.size(), 0);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
  });
  size_t sent = 0;
  while (sent < n) {
    ssize_t k = send(p.client, buf.data() + sent, n - sent, 0);
    if (k <= 0) break;
    sent += static_cast<size_t>(k);
  }
  reader.join();
}

TEST(TcpCounters, CountWhatTheLoopbackPeerAcknowledged) {
  Pair p;
  ASSERT_GE(p.server, 0);
  move(p, 1'000'000);
  // The last acknowledgement may trail the reader's last read a little.
  std::optional<platform::TcpCounters> c;
  for (int i = 0; i < 100; ++i) {
    c = platform::readTcpCounters(static_cast<uintptr_t>(p.client));
    ASSERT_TRUE(c);
    if (c->acked >= 1'000'000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Linux counts the SYN as one byte acknowledged.
  EXPECT_GE(c->acked, 1'000'000);
  EXPECT_LE(c->acked, 1'000'001);
  EXPECT_EQ(c->sent, 1'000'000);
  EXPECT_EQ(c->unsent, 0);
  EXPECT_EQ(c->resent, 0);
  EXPECT_GT(c->out, 0);
  EXPECT_GT(c->rttUs, 0);
}

TEST(TcpCounters, NothingFromASocketThatIsNotTcp) {
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(udp, 0);
  EXPECT_FALSE(platform::readTcpCounters(static_cast<uintptr_t>(udp)));
  close(udp);
  EXPECT_FALSE(platform::readTcpCounters(static_cast<uintptr_t>(udp)));  // closed now
}

TEST(TcpCounters, ASlotKeepsItsLastReadingOnceDetached) {
  TcpSlot slot;
  TcpReading none = slot.read(5);
  EXPECT_FALSE(none.failed);
  EXPECT_FALSE(none.counters);

  auto p = std::make_unique<Pair>();
  ASSERT_GE(p->server, 0);
  slot.attach(static_cast<uintptr_t>(p->client), false);
  move(*p, 100'000);
  slot.answer(90'000);
  slot.detach(95'000);
  p.reset();  // the socket's number may now name anything else
  TcpReading last = slot.read(99'999);
  ASSERT_TRUE(last.counters);
  EXPECT_EQ(last.handed, 95'000);  // taken when detaching, before the socket closed
  EXPECT_EQ(last.counters->sent, 100'000);
  ASSERT_TRUE(slot.answered());
  EXPECT_EQ(slot.answered()->handed, 90'000);

  // A connection to a proxy is never read: its counters are not the line's.
  Pair q;
  ASSERT_GE(q.server, 0);
  TcpSlot viaProxy;
  viaProxy.attach(static_cast<uintptr_t>(q.client), true);
  EXPECT_TRUE(viaProxy.read(0).failed);
}

}  // namespace
}  // namespace quorvel
