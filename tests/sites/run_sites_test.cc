/*
 * Checks runSites through the two things it gives back: the list of results and the progress
 * callback it calls as sites end. The fixture's servers set the timing, so one case makes sites
 * finish in the reverse of list order and another keeps every request hanging. What the callback
 * reports is gathered under a mutex and compared only after runSites has returned.
 */
#include "sites/run_sites.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::NetTest;

class RunSitesTest : public NetTest {};

TEST_F(RunSitesTest, EmptyListReturnsAtOnce) {
  int calls = 0;
  auto r = runSites(Context::background(), Config{}, [&](int, int) { ++calls; });
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(RunSitesTest, ResultsInConfigurationOrderAndEachCountOnce) {
  // Site 0 is told to wait 12 * 30 = 360 ms and site 11 only 30 ms.
  Config cfg;
  // Later sites answer sooner, so completion order differs from list order.
  for (int i = 0; i < 12; ++i)
    cfg.Sites.push_back(Target{"s" + std::to_string(i), "S", net().url("h2", "/slowheaders/" + std::to_string((12 - i) * 30)),
                               i % 2 ? "il" : "world"});
  std::mutex mu;
  // A multiset keeps a count that was reported twice, which a plain set would hide.
  std::multiset<int> seen;
  std::set<int> totals;
  auto r = runSites(Context::background(), cfg, [&](int done, int total) {
    std::lock_guard<std::mutex> lk(mu);
    seen.insert(done);
    totals.insert(total);
  });
  ASSERT_EQ(r.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(r[i].ID, "s" + std::to_string(i));
    EXPECT_TRUE(r[i].OK) << r[i].Err;
  }
  std::multiset<int> want;
  for (int i = 1; i <= 12; ++i) want.insert(i);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(totals, std::set<int>{12});
}

// 20 servers that never answer: waves of 8 end near 6, 12 and 18 s, and
// every site reports its own timeout.
TEST_F(RunSitesTest, SilentServersEndInWavesOfEight) {
  Config cfg;
  for (int i = 0; i < 20; ++i) cfg.Sites.push_back(Target{"s" + std::to_string(i), "S", net().url("h2", "/hang"), "il"});
  auto t0 = Clock::now();
  std::mutex mu;
  std::vector<double> finished;
  auto r = runSites(Context::background(), cfg, [&](int, int) {
    std::lock_guard<std::mutex> lk(mu);
    finished.push_back(test::msSince(t0));
  });
  ASSERT_EQ(finished.size(), 20u);
  std::sort(finished.begin(), finished.end());
  for (size_t i = 0; i < 20; ++i) {
    // Integer division picks the wave: i from 0 to 7 expects 6000 ms, 8 to 15 expects 12000 and 16
    // to 19 expects 18000.
    double wave = 6000.0 * static_cast<double>(i / 8 + 1);
    EXPECT_NEAR(finished[i], wave, 700) << i;
  }
  for (auto& s : r) {
    EXPECT_EQ(s.Err, "timeout");
    EXPECT_GT(s.TotalMs, 5000) << "cut by its own deadline, not a never-started timeout";
  }
}

}  // namespace
}  // namespace quorvel
