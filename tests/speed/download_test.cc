// Stage 3 against the loopback servers: the rate from paced streams, the
// fallback between endpoints, the early give-up and the time bounds.
#include "speed/download.h"

#include <gtest/gtest.h>

#include "support/net_fixture.h"

namespace quorvel {
namespace {

class DownloadTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net().reset();
  }
};

TEST_F(DownloadTest, FirstEndpointWinsWithTheRateAfterWarmup) {
  // Each stream is paced at 250,000 bytes/s, so four give 8 Mbps; each
  // request ends after 1 s and is followed by another at once. Bodies much
  // shorter than the stage keep the restarts in it even when a busy machine
  // makes the pacing lag severalfold (4 s bodies did not end within 6 s).
  const std::string paced = net().url("h2", "/drip?bps=250000&bytes=250000");
  auto start = Clock::now();
  BWResult r = measureDown(Context::background(), {paced, net().url("h1", "/endless")});
  double ms = test::msSince(start);
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.URL, paced);
  EXPECT_EQ(r.Streams, 4);
  EXPECT_GE(ms, 6000);
  EXPECT_LE(ms, 6000 + 400);

  auto stats = net().stats();
  // The server's pacing only ever lags on a busy machine, never runs ahead, so
  // the lower reference is what it counts it wrote over the stage's 6 s (the
  // rate leaves the warm-up out, which can only raise it).
  double wrote = 0;
  for (const auto& d : stats["drips"]) wrote += d["sent"].get<double>();
  EXPECT_GT(r.Mbps, 0.85 * wrote * 8 / 6.0 / 1e6) << wrote;
  EXPECT_LT(r.Mbps, 8.8);
  // Bytes hold the warm-up's traffic too: all the server wrote, less what was
  // still on its way at the stop.
  EXPECT_LE(r.Bytes, wrote);
  EXPECT_GT(r.Bytes, 0.9 * wrote);
  EXPECT_LT(r.Bytes, 7'000'000);
  EXPECT_EQ(requests(stats, "/endless"), 0);
  EXPECT_GE(requests(stats, "/drip"), 5);               // streams start over when a body ends
  EXPECT_GE(stats["connections"]["h2"].get<int>(), 4);  // one connection per stream
}

TEST(DownSampler, WarmupPointAndGiveUpPerTick) {
  // Ticks every 50 ms with a stream that bursts 1 MB just before 1.2 s: the
  // warm-up point is the first tick at or after 1.2 s and holds the burst.
  DownSampler s;
  int64_t seen = 0;
  for (int64_t ms = 50; ms <= 1150; ms += 50) {
    seen += ms == 1150 ? 1'000'000 : 1000;
    EXPECT_FALSE(s.tick(ms * 1'000'000, seen)) << ms;
    EXPECT_EQ(s.warmNs, 0) << ms;
  }
  EXPECT_FALSE(s.tick(1'200'000'000, seen + 1000));
  EXPECT_EQ(s.warmNs, 1'200'000'000);
  EXPECT_EQ(s.warmBytes, seen + 1000);
  // Noted once: later ticks leave it.
  EXPECT_FALSE(s.tick(1'250'000'000, seen + 5000));
  EXPECT_EQ(s.warmNs, 1'200'000'000);
  EXPECT_EQ(s.warmBytes, seen + 1000);

  // A late tick is the warm-up point where it falls.
  DownSampler late;
  late.tick(1'199'999'999, 7);
  EXPECT_EQ(late.warmNs, 0);
  late.tick(1'230'000'000, 9);
  EXPECT_EQ(late.warmNs, 1'230'000'000);
  EXPECT_EQ(late.warmBytes, 9);

  // Giving up: at a tick at or after 2 s while nothing has arrived.
  struct Case {
    int64_t ns, seen;
    bool giveUp;
  } cases[] = {{1'999'999'999, 0, false}, {2'000'000'000, 0, true}, {2'000'000'000, 1, false},
               {5'000'000'000, 0, true}};
  for (const auto& c : cases) {
    DownSampler g;
    EXPECT_EQ(g.tick(c.ns, c.seen), c.giveUp) << c.ns << " " << c.seen;
  }
}

TEST_F(DownloadTest, TheWarmupPointSplitsABurstAt1200Ms) {
  // Evenly paced streams give the same rate wherever the warm-up point falls,
  // so each stream here trickles 25,000 bytes/s (0.8 Mbps for four) and sends
  // one burst of 1,000,000 bytes either just before the 1.2 s point or well
  // after it. The burst is set on the wall clock from just before the attempt
  // starts, so the time its connections take does not move it. Bounds are
  // loose for busy machines (a late server timer can push part of a burst
  // past the point); the sampler's own test above is the exact one.
  struct Case {
    int burstAtMs;
    double minMbps, maxMbps;
  } cases[] = {
      // Left out: the rate is the trickle's alone. A warm-up point at 1.0 s
      // would count the burst (about 17 Mbps over the 2 s after it).
      {1060, 0.2, 6.0},
      // Counted: 4 MB over the 1.8 s after the point, plus the trickle.
      {1500, 8.0, 40.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.burstAtMs);
    auto at = std::chrono::system_clock::now() + std::chrono::milliseconds(c.burstAtMs);
    auto atMs = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::string url = net().url("http", "/drip?bps=25000&bytes=250000&burst=1000000&at_epoch=" +
                                                  std::to_string(atMs));
    auto [r, ok] = downAttempt(Context::background(), url, 4, std::chrono::seconds(3));
    EXPECT_TRUE(ok) << r.Err;
    EXPECT_GT(r.Mbps, c.minMbps);
    EXPECT_LT(r.Mbps, c.maxMbps);
    EXPECT_GE(r.Bytes, 4'000'000);  // the record's byte count holds the burst either way
  }
}

TEST_F(DownloadTest, GivesUpAtTwoSecondsAndTriesOnlyTheSecondEndpoint) {
  // The first endpoint answers only after 2.3 s: too late. The second only
  // answers with an error status; the third is never used.
  const std::string failing = net().url("h1", "/status/503");
  auto start = Clock::now();
  BWResult r = measureDown(Context::background(),
                           {net().url("h2", "/slowheaders/2300"), failing, net().url("h2", "/generate_204")});
  double ms = test::msSince(start);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Err, "no data");
  EXPECT_EQ(r.URL, failing);
  EXPECT_EQ(r.Streams, 4);
  EXPECT_EQ(r.Bytes, 0);
  EXPECT_EQ(r.Mbps, 0);
  EXPECT_GE(ms, 4000);
  EXPECT_LE(ms, 4000 + 500);  // each give-up comes at the first tick at or after 2 s

  auto stats = net().stats();
  EXPECT_EQ(requests(stats, "/slowheaders/2300"), 4);
  EXPECT_EQ(requests(stats, "/generate_204"), 0);
  // Four streams, each retrying 200 ms after an error status, for 2 s.
  EXPECT_GE(requests(stats, "/status/503"), 4 * 5);
  EXPECT_LE(requests(stats, "/status/503"), 4 * 11);
}

TEST_F(DownloadTest, OneAttemptGivesUpAloneOnARefusedPort) {
  auto start = Clock::now();
  auto [r, ok] = downAttempt(Context::background(), net().url("closed", "/__down"), 4, std::chrono::seconds(6));
  double ms = test::msSince(start);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Err, "no data");
  EXPECT_EQ(r.Streams, 4);
  EXPECT_GE(ms, 2000);
  EXPECT_LE(ms, 2000 + 300);
}

TEST_F(DownloadTest, EmptyListGivesTheAllZeroRecord) {
  BWResult r = measureDown(Context::background(), {});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Streams, 0);
  EXPECT_EQ(r.URL, "");
  EXPECT_EQ(r.Err, "");
}

}  // namespace
}  // namespace quorvel
