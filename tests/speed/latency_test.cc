// Stage 2 against the loopback servers: endpoint fallback, what counts as a
// sample or a loss, and the stage's time bound.
#include "speed/latency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/net_fixture.h"

namespace quorvel {
namespace {

class LatencyTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net().reset();
  }
  // /lat answers its first `quick` requests with 204 and then hangs.
  void scriptLat(int quick) {
    auto answers = nlohmann::json::array();
    for (int i = 0; i < quick; ++i) answers.push_back(nlohmann::json{{"status", 204}});
    answers.push_back(nlohmann::json{{"hang", true}});
    net().script(nlohmann::json{{"path", "/lat"}, {"responses", answers}});
  }
  int64_t requests(const std::string& path) {
    auto s = net().stats();
    return s["requests"].contains(path) ? s["requests"][path].get<int64_t>() : 0;
  }
};

TEST_F(LatencyTest, EmptyListGivesTheAllZeroRecord) {
  LatencyResult r = measureLatency(Context::background(), {});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.URL, "");
  EXPECT_FALSE(r.Samples.has_value());
  EXPECT_EQ(r.MedianMs, 0);
  EXPECT_EQ(r.JitterMs, 0);
  EXPECT_EQ(r.Lost, 0);
}

TEST_F(LatencyTest, UnusableEndpointsLeaveNoTraceAndLaterOnesAreUntouched) {
  // An address that does not parse and a refused port are both abandoned at
  // their first warm-up; an error status is an answer like any other.
  const std::string answering = net().url("h2", "/status/404");
  std::vector<std::string> endpoints{"not a url", net().url("closed", "/generate_204"), answering,
                                     net().url("h2", "/generate_204")};
#ifdef _WIN32
  // Windows tries a refused connection again for about two seconds, which
  // leaves the next endpoint too little of the stage.
  endpoints.erase(endpoints.begin() + 1);
#endif
  LatencyResult r = measureLatency(Context::background(), endpoints);
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.URL, answering);
  ASSERT_TRUE(r.Samples.has_value());
  EXPECT_EQ(r.Samples->size(), 12u);
  EXPECT_EQ(r.Lost, 0);
  for (double s : *r.Samples) {
    EXPECT_GT(s, 0);
    EXPECT_DOUBLE_EQ(s, std::round(s * 10) / 10);  // one decimal
  }
  EXPECT_DOUBLE_EQ(r.MedianMs, upperMedian(*r.Samples));
  EXPECT_DOUBLE_EQ(r.JitterMs, jitterOf(*r.Samples));
  EXPECT_EQ(requests("/status/404"), 14);  // two warm-ups, twelve timed
  EXPECT_EQ(requests("/generate_204"), 0);
}

TEST_F(LatencyTest, HungTimedRequestsAreLostAndThreeSamplesAreEnough) {
  // Two warm-ups and three quick answers, then every answer hangs: two timed
  // requests end at their 2 s deadline and the next at the stage's 4.5 s.
  scriptLat(5);
  const std::string flaky = net().url("h1", "/lat");
  LatencyResult r = measureLatency(Context::background(), {flaky, net().url("h2", "/generate_204")});
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.URL, flaky);
  ASSERT_TRUE(r.Samples.has_value());
  EXPECT_EQ(r.Samples->size(), 3u);
  EXPECT_EQ(r.Lost, 3);
  EXPECT_DOUBLE_EQ(r.MedianMs, upperMedian(*r.Samples));
  EXPECT_EQ(requests("/generate_204"), 0);
}

TEST_F(LatencyTest, StageDeadlineLeavesLaterEndpointsARecordButNoRequest) {
  scriptLat(2);
  const std::string last = net().url("h2", "/generate_204");
  auto start = Clock::now();
  LatencyResult r = measureLatency(Context::background(), {net().url("h1", "/lat"), last});
  double ms = test::msSince(start);
  EXPECT_GE(ms, 4400);
  EXPECT_LE(ms, 4500 + 40 + 400);  // the last pause plus slack for a busy machine
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.URL, last);
  ASSERT_TRUE(r.Samples.has_value());
  EXPECT_TRUE(r.Samples->empty());
  EXPECT_EQ(r.Lost, 0);
  EXPECT_EQ(r.MedianMs, 0);
  EXPECT_EQ(requests("/generate_204"), 0);
}

TEST_F(LatencyTest, CancellingTheCallerEndsTheStageAtOnce) {
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.cancel();
  });
  auto start = Clock::now();
  LatencyResult r = measureLatency(ctx, {net().url("h2", "/hang")});
  double ms = test::msSince(start);
  canceller.join();
  EXPECT_LE(ms, 300 + 250);
  EXPECT_FALSE(r.OK);
}

}  // namespace
}  // namespace quorvel
