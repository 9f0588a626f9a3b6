// A stream's slot over real loopback connections: a kept-alive connection
// that comes back for the next request is counted once, a new one is added.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "speed/computer.h"
#include "speed/tcp_window.h"

namespace quorvel {
namespace {

struct Pair {
  int client = -1, server = -1;
  Pair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = accept(l, nullptr, nullptr);
    close(l);
  }
  ~Pair() {
    close(client);
    close(server);
  }
  // The server sends n bytes and the client reads them all.
  void move(size_t n) {
    std::string buf(n, 'x');
    size_t sent = 0, got = 0;
    while (got < n) {
      if (sent < n) {
        ssize_t s = send(server, buf.data() + sent, n - sent, MSG_DONTWAIT);
        if (s > 0) sent += static_cast<size_t>(s);
      }
      ssize_t r = recv(client, buf.data(), n - got, MSG_DONTWAIT);
      if (r > 0) got += static_cast<size_t>(r);
    }
  }
};

TEST(TcpSlotWire, AKeptAliveConnectionCountsOnceAndANewOneAdds) {
  const int64_t block = 1'000'000;
  TcpSlot slot;
  Pair first;
  slot.attach(static_cast<uintptr_t>(first.client), false);
  first.move(block);
  slot.detach(0);
  auto once = slot.read(0).wire;
  ASSERT_TRUE(once);
  EXPECT_GE(once->in, block);
  EXPECT_LT(once->in, block * 11 / 10);
  // The same connection again, for the next request.
  slot.attach(static_cast<uintptr_t>(first.client), false);
  first.move(block);
  auto twice = slot.read(0).wire;
  ASSERT_TRUE(twice);
  EXPECT_GE(twice->in, 2 * block);
  EXPECT_LT(twice->in, 2 * block * 11 / 10) << "the first block counted twice";
  slot.detach(0);
  // A connection of its own: added to what the first moved.
  Pair second;
  slot.attach(static_cast<uintptr_t>(second.client), false);
  second.move(block);
  auto three = slot.read(0).wire;
  ASSERT_TRUE(three);
  EXPECT_GE(three->in, 3 * block);
  EXPECT_LT(three->in, 3 * block * 11 / 10);
}

}  // namespace
}  // namespace quorvel
