// The computer's share of a bulk window: processor shares, the interface's
// bytes against the program's own, and the local ceiling, on tables of
// readings such as the system gives (counters that wrap, reset, or belong
// to an interface that changed meanwhile).
#include "speed/computer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netaccess/http.h"
#include "speed/ceiling.h"

namespace quorvel {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr uint64_t k32 = uint64_t{1} << 32;

TEST(Computer, CounterRiseWrapsOnceAtThirtyTwoBitsAndRefusesResets) {
  struct Case {
    uint64_t before, after;
    std::optional<uint64_t> rise;
  } cases[] = {
      {100, 100, 0},
      {100, 1100, 1000},
      // A 32-bit counter that passed 2^32 during the window.
      {k32 - 500, 700, 1200},
      // A 64-bit counter far above 2^32 that fell: reset (the interface was
      // brought down and up, a driver reloaded), not a wrap.
      {k32 * 5 + 100, 100, std::nullopt},
      {k32 * 5 + 100, k32 * 5, std::nullopt},
      // A counter above 2^32 before cannot have been a 32-bit one.
      {k32 + 10, k32 - 1, std::nullopt},
      {0, k32 * 3, k32 * 3},
      // A small 32-bit counter that fell far: it started again, since a wrap
      // would mean over half its range in one window.
      {1'000'000, 10, std::nullopt},
      {k32 / 4, k32 / 4 - 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(counterRise(c.before, c.after), c.rise) << c.before << " -> " << c.after;
}

TEST(Computer, BusyShareBetweenTwoReadings) {
  using T = platform::SystemCpuTimes;
  struct Case {
    T before, after;
    std::optional<double> pct;
  } cases[] = {
      {{100, 1000}, {150, 1100}, 50.0},
      {{100, 1000}, {200, 1100}, 100.0},
      {{100, 1000}, {100, 1100}, 0.0},
      // No time passed, or the counters ran backwards (another boot's
      // numbers, a system that reset them).
      {{100, 1000}, {100, 1000}, std::nullopt},
      {{100, 1000}, {90, 1100}, std::nullopt},
      {{100, 1000}, {150, 900}, std::nullopt},
      // More busy than total time cannot be.
      {{100, 1000}, {300, 1100}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = busyPct(c.before, c.after);
    ASSERT_EQ(got.has_value(), c.pct.has_value()) << c.before.busy << "/" << c.before.total;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.pct);
    }
  }
  // A process or thread clock: percent of one processor, above 100 on several.
  EXPECT_EQ(clockPct(0, kSecond / 4, kSecond), 25.0);
  EXPECT_EQ(clockPct(kSecond, 3 * kSecond, kSecond), 200.0);
  EXPECT_EQ(clockPct(std::nullopt, kSecond, kSecond), std::nullopt);
  EXPECT_EQ(clockPct(kSecond, 0, kSecond), std::nullopt);
  EXPECT_EQ(clockPct(0, kSecond, 0), std::nullopt);
}

// What the interface carried beyond the program: only "clearly more" counts.
TEST(Computer, OtherTrafficOnlyBeyondTheMargin) {
  const int64_t own = 500'000'000;  // 800 Mbit/s over 5 s
  struct Case {
    const char* name;
    uint64_t iface;
    int64_t own;
    bool other;
  } cases[] = {
      {"the program alone, its headers estimated a little low", static_cast<uint64_t>(own * 1.01), own, false},
      {"the interface counted a little less than the estimate", static_cast<uint64_t>(own * 0.99), own, false},
      {"just within the share", static_cast<uint64_t>(own * 1.049), own, false},
      {"beyond the share and the floor", static_cast<uint64_t>(own * 1.2), own, true},
      // A slow line: 5 % of a 1 Mbit/s download is below the floor.
      {"a slow line's small rest", 700'000, 625'000, false},
      {"a slow line with a large rest", 3'000'000, 625'000, true},
      {"nothing of the program's own, something else downloading", 10'000'000, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(otherMbps(c.iface, c.own, 5 * kSecond).has_value(), c.other) << c.name;
  auto got = otherMbps(static_cast<uint64_t>(own) + 125'000'000, own, 5 * kSecond);
  ASSERT_TRUE(got);
  EXPECT_NEAR(*got, 200.0, 0.01);
  EXPECT_FALSE(otherMbps(2 * own, own, 0));
}

ComputerLook lookAt(int64_t atNs, uint64_t rx, uint64_t tx, uint64_t id, int64_t in, int64_t out) {
  ComputerLook l;
  l.atNs = atNs;
  l.system = platform::SystemCpuTimes{static_cast<uint64_t>(atNs / 1000), static_cast<uint64_t>(atNs / 500)};
  l.processNs = atNs / 2;
  l.threadNs = {atNs / 4, atNs / 3};
  l.iface = platform::InterfaceBytes{rx, tx, id};
  l.own = WireBytes{in, out};
  return l;
}

TEST(Computer, AWindowsFiguresFromItsTwoLooks) {
  auto a = lookAt(kSecond, 1'000'000, 50'000, 7, 900'000, 40'000);
  auto b = lookAt(6 * kSecond, 1'000'000 + 625'000'000, 50'000 + 10'000'000, 7, 900'000 + 500'000'000,
                  40'000 + 9'900'000);
  ComputerWay down = computerWay(a, b, true);
  ASSERT_TRUE(down.SystemPct && down.ProcessPct && down.ThreadPct);
  EXPECT_NEAR(*down.SystemPct, 50.0, 1e-9);
  EXPECT_NEAR(*down.ProcessPct, 50.0, 1e-9);
  EXPECT_NEAR(*down.ThreadPct, 100.0 / 3, 1e-6) << "the busiest thread";
  ASSERT_TRUE(down.IfaceMbps && down.OwnMbps && down.OtherMbps);
  EXPECT_NEAR(*down.IfaceMbps, 1000.0, 0.01);
  EXPECT_NEAR(*down.OwnMbps, 800.0, 0.01);
  EXPECT_NEAR(*down.OtherMbps, 200.0, 0.01);
  // The sent side of the same looks: the program's own.
  ComputerWay up = computerWay(a, b, false);
  EXPECT_FALSE(up.OtherMbps);

  // The route moved to another interface meanwhile (Wi-Fi to cable): its
  // counters say nothing of the window. Processor figures stay.
  auto moved = b;
  moved.iface->id = 8;
  ComputerWay changed = computerWay(a, moved, true);
  EXPECT_FALSE(changed.IfaceMbps);
  EXPECT_FALSE(changed.OtherMbps);
  EXPECT_TRUE(changed.SystemPct);
  // A reset interface counter, and a stream whose connection went uncounted.
  auto reset = b;
  reset.iface->rx = 10;
  EXPECT_FALSE(computerWay(a, reset, true).IfaceMbps);
  auto uncounted = b;
  uncounted.own.reset();
  ComputerWay half = computerWay(a, uncounted, true);
  EXPECT_TRUE(half.IfaceMbps);
  EXPECT_FALSE(half.OwnMbps);
  EXPECT_FALSE(half.OtherMbps);
  // A system that gives nothing (Wine gives only some): absent, never zero.
  ComputerLook bare;
  bare.atNs = kSecond;
  ComputerLook bare2;
  bare2.atNs = 6 * kSecond;
  ComputerWay none = computerWay(bare, bare2, true);
  EXPECT_FALSE(none.SystemPct || none.ProcessPct || none.ThreadPct || none.IfaceMbps || none.OwnMbps);
  // No window at all.
  EXPECT_FALSE(computerWay(b, a, true).SystemPct);
}

TEST(Computer, WireBytesCountEachSegmentsHeaders) {
  platform::TcpCounters linuxLike{};
  linuxLike.bytesIn = 1'448'000;
  linuxLike.segsIn = 1000;
  linuxLike.bytesOut = 500;
  linuxLike.segsOut = 502;
  WireBytes w = wireOf(linuxLike);
  EXPECT_EQ(w.in, 1'448'000 + 1000 * kSegmentHeaderBytes);
  EXPECT_EQ(w.out, 500 + 502 * kSegmentHeaderBytes);
  // No segment counts (Windows): full segments, an acknowledgement for two.
  platform::TcpCounters windowsLike{};
  windowsLike.bytesIn = 1'460'000;
  windowsLike.mss = 1460;
  w = wireOf(windowsLike);
  EXPECT_EQ(w.in, 1'460'000 + 1000 * kSegmentHeaderBytes);
  EXPECT_EQ(w.out, 500 * kSegmentHeaderBytes);
}

// The stream's slot adds a closed connection's bytes to the next one's, so
// a stream that opened a second connection inside the window still counts
// what the first moved.
TEST(Computer, ASlotWithNoSocketKeepsWhatItsConnectionsMoved) {
  TcpSlot slot;
  TcpReading r = slot.read(0);
  ASSERT_TRUE(r.wire);
  EXPECT_EQ(r.wire->in, 0);
  slot.attach(kNoSocket - 1, true);  // through a proxy: not counted
  slot.detach(0);
  EXPECT_FALSE(slot.read(0).wire);
  // A thread's clock, marked by the thread itself and read by another.
  TcpSlot timed;
  EXPECT_FALSE(timed.threadNs());
  std::optional<int64_t> whileRunning;
  std::thread t([&] {
    auto mark = timed.markThread();
    volatile double x = 0;
    for (int i = 0; i < 2'000'000; ++i) x = x + i;
    whileRunning = timed.threadNs();
  });
  t.join();
  ASSERT_TRUE(whileRunning);
  // A stream's thread may end before the window's last look: what it used
  // is kept, not lost with its clock. (Some systems count a thread's time in
  // whole ticks, so it need not have grown since.)
  auto used = timed.threadNs();
  ASSERT_TRUE(used);
  EXPECT_GE(*used, *whileRunning);
}

TEST(Computer, LocalCeilingTimingIsBounded) {
  auto start = std::chrono::steady_clock::now();
  LocalCeiling lc = localCeiling();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(lc.mbps && lc.cpuPct);
  auto mbps = lc.mbps;
  EXPECT_GT(*mbps, 10.0);
  // Two threads, each at most one processor.
  EXPECT_GT(*lc.cpuPct, 0.0);
  EXPECT_LT(*lc.cpuPct, 210.0);
  // The bytes bound: at most 256 MiB over any time cannot read above what
  // the time allows, and the time bound holds it well under a second.
  EXPECT_LT(took, std::chrono::seconds(3));
  std::printf("local ceiling %.1f Mbit/s at %.0f %% of a processor in %.0f ms\n", *mbps, *lc.cpuPct,
              std::chrono::duration<double, std::milli>(took).count());
}

}  // namespace
}  // namespace quorvel
