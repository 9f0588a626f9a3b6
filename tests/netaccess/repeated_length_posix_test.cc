// A redirect whose Content-Length is sent twice. Differing values leave the
// body's length unknown (RFC 9110 section 8.6), so its body is not read and
// its connection not reused; identical values are one length.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "netaccess/http.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

// Answers /r with a 302 to /ok carrying `lengths` as its Content-Length
// headers and a two-byte body, and /ok with 200; counts the connections.
class RedirectServer {
 public:
  // `lengths` must be whole header lines, each ending in CRLF, since serve() adds just the blank
  // line after them.
  explicit RedirectServer(std::string lengths) : lengths_(std::move(lengths)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still 0, so bind() takes a free one and getsockname() writes it back into
    // `a` for port_ to read.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RedirectServer() {
    // An idle serve() wakes from poll() after 20 ms and sees the flag. The listener is closed
    // after the join because the thread polls it until then.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    std::vector<int> open;
    while (!stop_) {
      // Rebuilt each round with the listener at index 0, so connections start at 1 and one
      // accepted in this round is first read in the next.
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : open) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        open.push_back(accept(fd_, nullptr, nullptr));
        ++connections_;
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) continue;
        std::string req(buf, static_cast<size_t>(n));
        // Two bytes follow even where 3000000 are announced, so a client that waited for the rest
        // would run into the test's 5 s limit.
        std::string answer = req.rfind("GET /r ", 0) == 0
                                 ? "HTTP/1.1 302 Found\r\nLocation: /ok\r\n" + lengths_ + "\r\nab"
                                 : std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        (void)!write(fds[i].fd, answer.data(), answer.size());
      }
    }
    // Connections stay open until the server stops, so a second one is the client's own choice and
    // not forced by a close from this side.
    for (int c : open) close(c);
  }

  std::string lengths_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(RepeatedContentLength, OnlyOneLengthLetsTheRedirectsConnectionCarryTheNext) {
  struct Case {
    const char* what;
    const char* lengths;
    // Expected accepts: 1 when /ok is asked for on the redirect's connection, 2 when the client
    // opens another for it.
    int connections;
  } cases[] = {
      {"one length", "Content-Length: 2\r\n", 1},
      {"the same length twice", "Content-Length: 2\r\nContent-Length: 2\r\n", 1},
      {"two lengths, the small one last", "Content-Length: 3000000\r\nContent-Length: 2\r\n", 2},
      {"two lengths, the small one first", "Content-Length: 2\r\nContent-Length: 3000000\r\n", 2},
  };
  for (const auto& c : cases) {
    RedirectServer server(c.lengths);
    auto f = test::fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/r", false,
                         Context::background().withTimeout(std::chrono::seconds(5)));
    EXPECT_TRUE(f.outcome.bodyEnded) << c.what << ": " << f.outcome.sendErr << f.outcome.bodyErr;
    EXPECT_EQ(f.body, "ok") << c.what;
    // serve() counts a connection before it reads from it, so the one that brought /ok is already
    // in the count when fetch() returns.
    EXPECT_EQ(server.connections(), c.connections) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
