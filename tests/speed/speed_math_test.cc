// The arithmetic of stages 2 to 5, pinned with hand-worked figures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "speed/download.h"
#include "speed/latency.h"
#include "speed/real_download.h"
#include "speed/upload.h"

namespace quorvel {
namespace {

constexpr int64_t kSec = 1'000'000'000;

TEST(LatencyMath, MedianAndJitter) {
  struct Case {
    std::vector<double> samples;
    double median, jitter;
  } cases[] = {
      // Six samples: 30 is left out of the jitter, not of the median.
      {{10.0, 12.0, 11.0, 30.0, 11.0, 12.0}, 12.0, 1.0},
      // Five: nothing is left out; 41 / 4 = 10.25 rounds away from zero.
      {{10.0, 12.0, 11.0, 30.0, 11.0}, 11.0, 10.3},
      // An even count takes the upper middle sample, no averaging.
      {{5.0, 9.0, 7.0, 8.0}, 8.0, 2.3},
      {{3.0, 1.0, 2.0}, 2.0, 1.5},
      // Two equal largest: only the first goes and its neighbours meet
      // (2, 2, 4, 9, 4); dropping the second would give 4.0.
      {{2.0, 9.0, 2.0, 4.0, 9.0, 4.0}, 4.0, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.samples));
    EXPECT_DOUBLE_EQ(upperMedian(c.samples), c.median);
    EXPECT_DOUBLE_EQ(jitterOf(c.samples), c.jitter);
  }
}

TEST(DownloadMath, RateAfterWarmup) {
  // 60 MB after the warm-up point over 4.79 s.
  auto rate = rateAfterWarmup(63'000'000, 5'990'000'000, 3'000'000, 1'200'000'000);
  ASSERT_TRUE(rate);
  EXPECT_DOUBLE_EQ(*rate, 100.21);
  // Traffic only during the warm-up: a rate of 0, which the attempt reports
  // as a failure without an error text.
  EXPECT_EQ(rateAfterWarmup(5'000'000, 6 * kSec, 5'000'000, 1'200'000'000), std::optional<double>(0.0));
  EXPECT_FALSE(rateAfterWarmup(0, 6 * kSec, 0, 1'200'000'000));           // nothing arrived
  EXPECT_FALSE(rateAfterWarmup(1000, 1 * kSec, 0, 0));                    // no warm-up point
  EXPECT_FALSE(rateAfterWarmup(1000, 1'200'000'000, 10, 1'200'000'000));  // no time after it
}

TEST(DownloadMath, CountWriterCopiesShareOneCounter) {
  std::atomic<int64_t> n{0};
  countWriter a{&n};
  countWriter b = a;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([w = i % 2 ? a : b] {
      char block[100] = {};
      for (int k = 0; k < 10000; ++k) EXPECT_EQ(w.Write(block, sizeof block), sizeof block);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(n.load(), 4 * 10000 * 100);
}

TEST(UploadMath, PayloadFromTheGenerator) {
  const uint32_t seed = 12345;
  auto p = uploadPayload(seed);
  ASSERT_EQ(p.size(), 32768u);
  // The seed itself yields no byte: the first byte is the first step's top 8 bits.
  uint32_t a = seed * 1664525u + 1013904223u;
  EXPECT_EQ(static_cast<uint8_t>(p[0]), a >> 24);
  a = a * 1664525u + 1013904223u;
  EXPECT_EQ(static_cast<uint8_t>(p[1]), a >> 24);
  EXPECT_EQ(uploadPayload(seed), p);
  EXPECT_NE(uploadPayload(seed + 1), p);
}

TEST(UploadMath, RateChoice) {
  EXPECT_DOUBLE_EQ(chooseUploadRate(100, 60), 60);   // 70 > 60: the whole-stage rate
  EXPECT_DOUBLE_EQ(chooseUploadRate(100, 80), 100);  // 70 > 80 false: the interval rate
  EXPECT_DOUBLE_EQ(chooseUploadRate(100, 70), 100);  // equal is not greater

  // m = 8 x 30 MB / 3 s = 80; o = 8 x 40 MB / 5 s = 64; 56 > 64 false -> 80.
  EXPECT_DOUBLE_EQ(uploadMbps(5'000'000, 1 * kSec, 35'000'000, 4 * kSec, 40'000'000, 5 * kSec), 80.0);
  // The streams' answers took long: o = 8 x 40 MB / 10 s = 32 < 56 -> 32.
  EXPECT_DOUBLE_EQ(uploadMbps(5'000'000, 1 * kSec, 35'000'000, 4 * kSec, 40'000'000, 10 * kSec), 32.0);
  // Bytes before the first reading and none after: m = 0 is the rate.
  EXPECT_DOUBLE_EQ(uploadMbps(9'000'000, 1 * kSec, 9'000'000, 4'500'000'000, 9'000'000, 5 * kSec), 0.0);
}

TEST(UploadMath, ReaderServesThePayloadHeadUntilTheStop) {
  std::vector<char> payload = uploadPayload(7);
  std::atomic<int64_t> n{0};
  upReader open{&n, Clock::now() + std::chrono::hours(1), &payload};
  std::vector<char> dst(65536, 0);
  bool eof = false;
  EXPECT_EQ(open.Read(dst.data(), dst.size(), eof), 32768u);  // never more than the payload
  EXPECT_FALSE(eof);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), dst.begin()));
  EXPECT_EQ(open.Read(dst.data(), 100, eof), 100u);  // each read starts at the first byte
  EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 100, dst.begin()));
  EXPECT_EQ(n.load(), 32768 + 100);

  upReader over{&n, Clock::now() - std::chrono::milliseconds(1), &payload};
  EXPECT_EQ(over.Read(dst.data(), dst.size(), eof), 0u);
  EXPECT_TRUE(eof);
  EXPECT_EQ(n.load(), 32768 + 100);
}

TEST(RealDownloadMath, TransferRate) {
  // Warm-up point at 0.41 s with 2 MB; cut at 3.50 s with 30 MB: 28 MB over 3.09 s.
  EXPECT_DOUBLE_EQ(transferMbps(30'000'000, 3'500'000'000, 2'000'000, 410'000'000), 72.49);
  // Ended 1.3 s in, warm-up at 0.4 s: under 1 s after it, so the whole
  // transfer (80), not the 97.78 after the warm-up point.
  EXPECT_DOUBLE_EQ(transferMbps(13'000'000, 1'300'000'000, 2'000'000, 400'000'000), 80.0);
  // Exactly 1 s after the warm-up point is enough: 100, not 85.71.
  EXPECT_DOUBLE_EQ(transferMbps(15'000'000, 1'400'000'000, 2'500'000, 400'000'000), 100.0);
  // No warm-up point (ended within 0.4 s): the whole transfer.
  EXPECT_DOUBLE_EQ(transferMbps(1'000'000, 200'000'000, 0, 0), 40.0);
}

}  // namespace
}  // namespace quorvel
