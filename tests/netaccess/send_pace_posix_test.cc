// How a request body is paced: block and backlog sizes by rate, and a
// sender that waits for a peer which takes nothing without spending a core.
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "netaccess/send_pace.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::NetTest;

TEST(SendPaceTest, SizesFollowTheRate) {
  struct Case {
    double mbps;
    size_t block;
    int unsent;
  } cases[] = {
      {0, 16384, 16384},      // nothing moving: the smallest of both
      {0.5, 16384, 16384},    // a slow uplink: what fills it and no more
      {1, 16384, 16384},
      {20, 16384, 25000},     // 2.5 MB/s: 10 ms of backlog
      {100, 62464, 125000},   // 12.5 MB/s: 5 ms blocks in whole KiB
      {1000, 65536, 1 << 20}, // both capped
  };
  for (const auto& c : cases) {
    double bps = c.mbps * 1e6 / 8;
    EXPECT_EQ(paceBlock(bps), c.block) << c.mbps;
    EXPECT_EQ(paceUnsent(bps), c.unsent) << c.mbps;
  }
}

TEST(SendPaceTest, ChangesOnlyAfterAWholeSpan) {
  SendPace p;
  Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(p.note(0, t0));
  EXPECT_EQ(p.block, 16384u);
  EXPECT_FALSE(p.note(1 << 30, t0 + std::chrono::milliseconds(49)));  // too early to tell
  // 1,250,000 bytes in 100 ms is 100 Mbit/s.
  EXPECT_TRUE(p.note(1250000, t0 + std::chrono::milliseconds(100)));
  EXPECT_EQ(p.block, 62464u);
  EXPECT_EQ(p.unsentBytes, 125000);
  EXPECT_FALSE(p.note(2500000, t0 + std::chrono::milliseconds(200)));  // same rate, nothing new
  // 1 Mbit/s over the next span: back to the smallest sizes.
  EXPECT_TRUE(p.note(2500000 + 6250, t0 + std::chrono::milliseconds(250)));
  EXPECT_EQ(p.block, 16384u);
  EXPECT_EQ(p.unsentBytes, 16384);
}

class SendWaitTest : public NetTest {};

double threadCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// An HTTP/2 peer that reads nothing keeps the stream's window shut while the
// socket stays writable; the sender must sleep until the peer speaks, not
// ask the socket again and again.
TEST_F(SendWaitTest, ABodyThePeerDoesNotTakeCostsNoCpu) {
  for (const char* server : {"h2", "h1"}) {
    BodySource endless = [](char* dst, size_t cap, bool&) -> size_t {
      std::memset(dst, 'u', cap);
      return cap;
    };
    std::string err;
    auto req = newRequest(Context::background().withTimeout(std::chrono::seconds(1)), "POST",
                          net().url(server, "/hang"), endless, &err);
    ASSERT_TRUE(req) << err;
    Transport t = newTransport();
    double cpu0 = threadCpuSeconds();
    auto start = Clock::now();
    Outcome o = t.send(*req, Handlers{nullptr, [](const char*, size_t) { return true; }});
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = threadCpuSeconds() - cpu0;
    std::printf("  %s: %.3f s of CPU in %.2f s\n", server, cpu, wall);
    EXPECT_FALSE(o.gotResponse) << server;
    EXPECT_GT(wall, 0.9) << server;
    // A spinning sender spends the whole second; a waiting one a few ms.
    EXPECT_LT(cpu, 0.25 * wall) << server;
  }
}

}  // namespace
}  // namespace quorvel
