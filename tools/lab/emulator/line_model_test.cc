/*
 * Feeds LineModel hand-picked arrival times and random draws and checks the delivery times and
 * drop verdicts it returns. Nothing here sleeps, reads a clock or draws random numbers, so results
 * repeat exactly. Frames go in one at a time in arrival order, because each result depends on the
 * queue and last delivery left by the frames before it.
 */
#include "line_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kUs = 1'000;
constexpr uint32_t kFull = 1514;  // a full Ethernet frame with a 1500-byte MTU

// Rate is in bit/s, delay, jitter and buffer in milliseconds, loss in percent.
LineParams line(double rate, double delayMs, double jitterMs = 0, double lossPct = 0, double bufferMs = 50) {
  LineParams p;
  p.rateBps = rate;
  p.delayNs = int64_t(delayMs * kMs);
  p.jitterNs = int64_t(jitterMs * kMs);
  p.lossPct = lossPct;
  p.bufferNs = int64_t(bufferMs * kMs);
  return p;
}

struct Frame {
  int64_t arrival;
  uint32_t bytes;
  // High enough to survive any loss rate up to 99%.
  double uLoss = 0.99;
  double uJitter = 0.5;  // the middle of the jitter range: no jitter
};
struct Case {
  const char* name;
  LineParams params;
  std::vector<Frame> frames;
  std::vector<int64_t> expected;  // delivery times; -1 = dropped
};

TEST(LineModel, Table) {
  const int64_t tx100 = int64_t(kFull * 8e9 / 100e6);  // 121120 ns
  const int64_t tx1 = int64_t(kFull * 8e9 / 1e6);      // 12.112 ms
  // The tail-drop row shows that a refused frame leaves the queue as it was: the fifth frame needs
  // 4 x 12.112 + 12.112 = 60.56 ms of a 50 ms buffer, yet the 64-byte frame after it needs only
  // 48.448 + 0.512 = 48.96 ms and gets in. The jitter draw 0.999999 gives 1999996 ns of a 2 ms
  // range, hence the "- 4".
  const Case cases[] = {
      {"no shaping passes frames at once", line(0, 0), {{0, kFull}, {5, 60}}, {0, 5}},
      {"delay only", line(0, 10), {{0, kFull}, {1 * kMs, 60}}, {10 * kMs, 11 * kMs}},
      {"serialisation counts the whole frame", line(100e6, 0), {{0, kFull}}, {tx100}},
      {"back-to-back frames queue behind each other", line(100e6, 5), {{0, kFull}, {0, kFull}, {0, kFull}},
       {tx100 + 5 * kMs, 2 * tx100 + 5 * kMs, 3 * tx100 + 5 * kMs}},
      {"an idle line serves a late frame at once", line(100e6, 0), {{0, kFull}, {10 * kMs, kFull}},
       {tx100, 10 * kMs + tx100}},
      // 50 ms at 1 Mbit/s holds four full frames; the fifth finds it full.
      {"tail drop when the buffer is full", line(1e6, 0, 0, 0, 50),
       {{0, kFull}, {0, kFull}, {0, kFull}, {0, kFull}, {0, kFull}, {0, 64}},
       {tx1, 2 * tx1, 3 * tx1, 4 * tx1, -1, 4 * tx1 + int64_t(64 * 8e9 / 1e6)}},
      {"buffer frees as the queue drains", line(1e6, 0, 0, 0, 30),
       {{0, kFull}, {0, kFull}, {0, kFull}, {tx1, kFull}}, {tx1, 2 * tx1, -1, 3 * tx1}},
      {"loss draws below the rate drop", line(0, 0, 0, 10),
       {{0, 60, 0.05}, {1, 60, 0.0999}, {2, 60, 0.1}, {3, 60, 0.5}}, {-1, -1, 2, 3}},
      {"jitter spans delay +- jitter", line(0, 10, 2),
       {{0, 60, 0.9, 0.0}, {100 * kMs, 60, 0.9, 0.5}, {200 * kMs, 60, 0.9, 0.999999}},
       {8 * kMs, 110 * kMs, 200 * kMs + 12 * kMs - 4}},
      {"jitter never reorders", line(0, 10, 2), {{0, 60, 0.9, 0.999999}, {1 * kUs, 60, 0.9, 0.0}},
       {12 * kMs - 4, 12 * kMs - 4}},
      {"jitter larger than the delay never delivers early", line(0, 1, 5), {{0, 60, 0.9, 0.0}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model per case, since queue state would otherwise leak from one row into the next.
    LineModel m;
    m.set(c.params);
    ASSERT_EQ(c.frames.size(), c.expected.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const Frame& f = c.frames[i];
      auto got = m.admit(f.arrival, f.bytes, f.uLoss, f.uJitter);
      SCOPED_TRACE(i);
      if (c.expected[i] < 0) {
        EXPECT_FALSE(got.has_value());
      } else {
        ASSERT_TRUE(got.has_value());
        // The slack of 2 ns absorbs truncation from double to whole nanoseconds.
        EXPECT_NEAR(double(*got), double(c.expected[i]), 2.0);
      }
    }
  }
}

TEST(LineModel, VerdictNamesTheReason) {
  LineModel m;
  // One full frame (12.112 ms) fits in 20 ms, two (24.224 ms) do not. The second frame is
  // therefore accepted only because the lost one never entered the queue.
  m.set(line(1e6, 0, 0, 50, 20));
  Verdict v;
  EXPECT_FALSE(m.admit(0, kFull, 0.1, 0.5, &v));
  EXPECT_EQ(v, Verdict::kLost);
  EXPECT_TRUE(m.admit(0, kFull, 0.9, 0.5, &v));
  EXPECT_EQ(v, Verdict::kSent);
  EXPECT_FALSE(m.admit(0, kFull, 0.9, 0.5, &v));
  EXPECT_EQ(v, Verdict::kBufferFull);
}

// An overloaded line delivers exactly its rate, whatever is offered.
TEST(LineModel, OverloadDeliversTheRate) {
  for (double rate : {1e6, 10e6, 100e6, 1e9}) {
    SCOPED_TRACE(rate);
    LineModel m;
    m.set(line(rate, 10));
    const int64_t gap = int64_t(kFull * 8e9 / rate / 2);  // offered at twice the rate
    int64_t first = -1, last = 0, bytes = 0;
    for (int64_t t = 0; t < 2000 * kMs; t += gap) {
      auto d = m.admit(t, kFull, 0.9, 0.5);
      if (!d) continue;
      // At twice the rate the backlog grows 1 ms per ms, so 50 ms fill long before this.
      if (t >= 1000 * kMs) {  // past the moment the buffer filled
        if (first < 0) first = *d;
        last = *d;
        bytes += kFull;
      }
    }
    // N deliveries span N - 1 serialisation times, so one frame is left out. At 1 Mbit/s only
    // about 82 frames are counted, and including it would be an error of over 1%.
    double measured = double(bytes - kFull) * 8e9 / double(last - first);
    EXPECT_NEAR(measured / rate, 1.0, 0.002);
  }
}

// A settings change applies to the next frame; the queue already there stays.
TEST(LineModel, ChangeKeepsTheQueue) {
  LineModel m;
  m.set(line(1e6, 0, 0, 0, 100));
  auto a = m.admit(0, kFull, 0.9, 0.5);
  // The second frame still waits out the first one's 12.112 ms, then takes 1.2112 ms at the new
  // rate plus the new 20 ms delay: 33.3232 ms.
  m.set(line(10e6, 20, 0, 0, 100));
  auto b = m.admit(0, kFull, 0.9, 0.5);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, int64_t(kFull * 8e9 / 1e6));
  EXPECT_EQ(*b, *a + int64_t(kFull * 8e9 / 10e6) + 20 * kMs);
}

}  // namespace
