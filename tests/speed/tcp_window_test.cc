// The upload window from TCP's counters: what is acknowledged inside it,
// scaled to body bytes, the resend share and the round trip, on tables of
// readings such as the streams give.
#include "speed/tcp_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Arguments after handed default to 0, so a row names a round trip or unsent bytes only when it
// tests them. A round trip left at 0 counts as not measured: the rows without one expect no rttMs,
// not 0.
TcpReading reading(int64_t acked, int64_t sent, int64_t out, int64_t resent, int64_t handed = 0,
                   int64_t rttUs = 0, int64_t unsent = 0) {
  TcpReading r;
  // The aggregate takes unsent third, ahead of out and resent, while this helper takes it last;
  // swapping them would still compile, as the arguments are all int64_t.
  r.counters = platform::TcpCounters{acked, sent, unsent, out, resent, rttUs, 0};
  r.handed = handed;
  return r;
}

// Has neither counters nor the failed flag. At the window's start it stands for zero, so a later
// 200,000 acknowledged counts in full.
TcpReading noConnection() { return TcpReading{}; }

// Differs from noConnection() only in the flag, and that changes the result: one such stream
// withdraws the acknowledged total for the whole stage, though the other streams still give the
// resend share.
TcpReading refused() {
  TcpReading r;
  r.failed = true;
  return r;
}

// A stream answered after sending 1,000,000 TCP bytes for 990,000 body
// bytes: a body share of 0.99.
TcpReading answeredAt99() { return reading(1'000'000, 1'000'000, 700, 0, 990'000); }

TEST(TcpWindow, UploadFiguresOnTablesOfReadings) {
  // Each stream is a triple: the reading at the window's start, the one at its end, and the one at
  // its answer, nullopt if it never answered. Only the last supplies a body share. In the first
  // row the resend share is the growth of resent over the growth of out, summed over the streams:
  // (2 + 1) / ((450 - 100) + (350 - 60)), and round trips of 40,000 and 60,000 us give 50 ms.
  struct Case {
    std::string name;
    std::vector<UpStreamReadings> streams;
    std::optional<int64_t> body;
    int streamsRead;
    std::optional<double> retransPct;
    std::optional<double> rttMs;
  } cases[] = {
      {"every stream read and answered: acknowledged bytes in the window times each one's share",
       {{reading(100'000, 150'000, 100, 0), reading(600'000, 640'000, 450, 2, 0, 40'000), answeredAt99()},
        {reading(50'000, 90'000, 60, 0), reading(450'000, 500'000, 350, 1, 0, 60'000),
         reading(800'000, 800'000, 560, 1, 792'000)}},  // share 0.99 too
       // (500,000 + 400,000) x 0.99
       891'000, 2, 100.0 * 3 / (350 + 290), 50.0},
      {"a stream that ended early counts up to its last reading",
       {{reading(100'000, 100'000, 80, 0), reading(300'000, 300'000, 220, 0, 0, 20'000), answeredAt99()},
        {reading(10'000, 10'000, 10, 0), reading(20'000, 20'000, 18, 0, 0, 30'000), std::nullopt}},
       // The one without an answer takes the answered streams' share.
       (200'000 + 10'000) * 99 / 100, 2, 0.0, 25.0},
      {"a stream that had no connection at the window's start counts from zero",
       {{noConnection(), reading(200'000, 210'000, 150, 0, 0, 10'000), answeredAt99()}},
       198'000, 1, 0.0, 10.0},
      {"a stream that never connected adds nothing and takes nothing away",
       {{reading(0, 0, 0, 0), reading(100'000, 100'000, 70, 0), answeredAt99()},
        {noConnection(), noConnection(), std::nullopt}},
       99'000, 1, 0.0, std::nullopt},
      {"a counter that ran backwards leaves the acknowledged count out, and that stream too",
       {{reading(500'000, 500'000, 400, 5), reading(100'000, 100'000, 70, 0), answeredAt99()},
        {reading(0, 0, 0, 0), reading(100'000, 100'000, 100, 1, 0, 8'000), answeredAt99()}},
       std::nullopt, 1, 1.0, 8.0},
      {"one stream whose counters the system would not give: the handed count stays",
       {{reading(0, 0, 0, 0), reading(100'000, 100'000, 100, 2), answeredAt99()},
        {refused(), refused(), std::nullopt}},
       std::nullopt, 1, 2.0, std::nullopt},
      {"no stream answered: no share to scale by",
       {{reading(0, 0, 0, 0), reading(100'000, 100'000, 100, 0), std::nullopt}},
       std::nullopt, 1, 0.0, std::nullopt},
      {"an answer before the body was taken (more body than TCP bytes) gives no share of its own",
       {{reading(0, 0, 0, 0), reading(100'000, 100'000, 100, 0), reading(100'000, 100'000, 100, 0, 400'000)},
        {reading(0, 0, 0, 0), reading(200'000, 200'000, 200, 0), answeredAt99()}},
       297'000, 2, 0.0, std::nullopt},
      {"nothing sent in the window: no resend share", {{reading(5, 5, 1, 0), reading(5, 5, 1, 0), answeredAt99()}},
       0, 1, std::nullopt, std::nullopt},
      {"no stream at all", {}, std::nullopt, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpTcpFigures f = upWindow(c.streams);
    // Compares optionals, so a body of 0 (nothing acknowledged in the window) stays distinct from
    // nullopt (no figure can be given).
    EXPECT_EQ(f.ackedBodyBytes, c.body);
    EXPECT_EQ(f.streams, c.streamsRead);
    // ASSERT rather than EXPECT: the values are dereferenced below, and a mismatch ends the test
    // before the remaining rows.
    ASSERT_EQ(f.retransPct.has_value(), c.retransPct.has_value());
    if (c.retransPct) {
      EXPECT_NEAR(*f.retransPct, *c.retransPct, 1e-9);
    }
    ASSERT_EQ(f.rttMs.has_value(), c.rttMs.has_value());
    if (c.rttMs) {
      EXPECT_NEAR(*f.rttMs, *c.rttMs, 1e-9);
    }
  }
}

// The share is handed body bytes over TCP bytes, unsent ones included: 1497 / (1000 + 500) =
// 0.998. Exactly 1.0 is accepted; 1.001 and 0.499 are rejected as implausible, and zero bytes give
// no share.
TEST(TcpWindow, BodyShareOfOneReading) {
  struct Case {
    TcpReading r;
    std::optional<double> share;
  } cases[] = {
      {reading(1000, 1000, 1, 0, 998), 0.998},
      // Bytes written but not sent yet are TCP bytes to come.
      {reading(1000, 1000, 1, 0, 1497, 0, 500), 1497.0 / 1500},
      {reading(1000, 1000, 1, 0, 1000), 1.0},
      {reading(1000, 1000, 1, 0, 1001), std::nullopt},
      {reading(1000, 1000, 1, 0, 499), std::nullopt},
      {reading(0, 0, 0, 0, 0), std::nullopt},
      {noConnection(), std::nullopt},
      {refused(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = bodyShare(c.r);
    ASSERT_EQ(s.has_value(), c.share.has_value());
    if (c.share) {
      EXPECT_DOUBLE_EQ(*s, *c.share);
    }
  }
}

TEST(TcpWindow, DownloadFiguresPreferTheReceivingEndsRoundTrip) {
  TcpReading rcv = reading(0, 0, 0, 0, 0, 20'000);
  // Set by hand because reading() has no parameter for it. The 60 ms must replace this stream's 20
  // ms: (60 + 30) / 2 = 45, where the sending figure would give 25.
  rcv.counters->rcvRttUs = 60'000;
  TcpReading sendOnly = reading(0, 0, 0, 0, 0, 30'000);
  TcpSide t = downFigures({rcv, sendOnly, refused(), noConnection()});
  // The failed reading and the one without a connection are not counted.
  EXPECT_EQ(t.Streams, 2);
  ASSERT_TRUE(t.RttMs);
  EXPECT_DOUBLE_EQ(*t.RttMs, 45.0);
  EXPECT_FALSE(t.RetransPct);
  EXPECT_EQ(t.Counted, "");

  // With no usable reading the round trip is absent, not 0.
  TcpSide none = downFigures({refused(), noConnection()});
  EXPECT_EQ(none.Streams, 0);
  EXPECT_FALSE(none.RttMs);
}

}  // namespace
}  // namespace quorvel
