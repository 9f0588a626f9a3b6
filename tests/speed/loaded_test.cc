// The side task of stages 3 and 4: what it probes and when, what counts as a
// sample, a loss or neither, what its record says when the stage moved
// nothing or the endpoint closes its connections, and that the stage it rides
// along keeps its figures and its time against loopback servers that answer,
// hang, close, or are not there at all.
#include "speed/loaded.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "speed/download.h"
#include "speed/latency.h"
#include "speed/upload.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

TEST(LoadedProbeURL, StageTwosEndpointElseTheFirstOfTheList) {
  LatencyResult accepted;
  accepted.OK = true;
  accepted.URL = "https://b.test/generate_204";
  LatencyResult failed;
  failed.URL = "https://b.test/generate_204";  // the last one tried, not accepted
  const std::vector<std::string> list{"https://a.test/ping", "https://b.test/generate_204"};
  struct Case {
    LatencyResult idle;
    std::vector<std::string> list;
    std::string want;
  } cases[] = {
      {accepted, list, "https://b.test/generate_204"},
      {failed, list, "https://a.test/ping"},
      {LatencyResult{}, list, "https://a.test/ping"},
      {LatencyResult{}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(loadedProbeURL(c.idle, c.list), c.want);
}

TEST(LoadedEndpointAnswered, OnlyAnEndpointStageTwoHeardFrom) {
  const std::string url = "https://a.test/ping";
  auto idle = [&](bool ok, std::vector<double> samples, int64_t lost, std::string u) {
    LatencyResult l;
    l.OK = ok;
    l.URL = std::move(u);
    l.Samples = std::move(samples);
    l.Lost = lost;
    return l;
  };
  struct Case {
    const char* what;
    LatencyResult idle;
    bool want;
  } cases[] = {
      {"accepted", idle(true, {20, 21, 22}, 0, url), true},
      {"two samples, not enough to accept", idle(false, {20, 21}, 0, url), true},
      {"warm-up answered, every timed one lost", idle(false, {}, 12, url), true},
      {"no answer at all", idle(false, {}, 0, url), false},
      {"another endpoint was the one tried", idle(true, {20, 21, 22}, 0, "https://b.test/"), false},
      {"nothing configured", LatencyResult{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(loadedEndpointAnswered(c.idle, url), c.want) << c.what;
  EXPECT_FALSE(loadedEndpointAnswered(idle(true, {1, 2, 3}, 0, ""), ""));
}

TEST(CensoredMedian, LostProbesCountAsTheLossLimit) {
  struct Case {
    std::vector<double> samples;
    int64_t lost;
    double want;
  } cases[] = {
      {{}, 0, 0},
      {{10, 30, 20}, 0, 20},
      {{10, 20, 30, 40}, 0, 30},  // the element at n / 2, no averaging
      // A queue that mostly stops answering reads the limit, not the few
      // quick answers from its short moments.
      {{50, 60}, 3, 2000},
      {{50, 60, 70}, 2, 70},
      {{}, 5, 2000},
      {{2500}, 0, 2500},  // an answer is its own time
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(censoredMedian(c.samples, c.lost, 2000), c.want) << ::testing::PrintToString(c.samples) << " +"
                                                                     << c.lost;
}

LoadedTally tallyOf(std::vector<std::pair<int64_t, double>> answered, int64_t lost, int64_t reopened,
                    int64_t skipped = 0) {
  LoadedTally t;
  t.answered = std::move(answered);
  t.lost = lost;
  t.reopened = reopened;
  t.skipped = skipped;
  return t;
}

TEST(LoadedRecord, VerdictFromTheProbesAndTheLoad) {
  const std::string url = "https://a.test/ping";
  // Answers tallied as they came back: the record keeps the order sent.
  const auto five = tallyOf({{3, 40}, {0, 10}, {1, 20}, {4, 50}, {2, 30}}, 0, 0);
  struct Case {
    const char* what;
    std::string url;
    bool probed;
    LoadedTally tally;
    bool loadMoved;
    bool ok;
    std::string err;
    double median;
  } cases[] = {
      {"five answers under load", url, true, five, true, true, "", 30},
      {"four answers and a loss", url, true, tallyOf({{0, 10}, {1, 20}, {2, 30}, {4, 50}}, 1, 0), true, true, "", 30},
      {"mostly lost: the limit", url, true, tallyOf({{0, 900}, {5, 950}}, 4, 0), true, true, "", 2000},
      {"four probes are too few", url, true, tallyOf({{0, 10}, {1, 20}}, 2, 0), true, false, "too few probes", 0},
      {"the stage moved nothing", url, true, five, false, false, "no load", 0},
      {"no load wins over every other reason", url, false, tallyOf({}, 0, 0), false, false, "no load", 0},
      {"the endpoint never answered", url, false, tallyOf({}, 0, 0), true, false, "no answer", 0},
      {"most probes reopened", url, true, tallyOf({{0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 50}}, 0, 6), true, false,
       "endpoint closes connections", 0},
      {"half reopened is still measured", url, true, tallyOf({{0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 50}}, 0, 5),
       true, true, "", 30},
      {"no endpoint, stage fine", "", false, tallyOf({}, 0, 0), true, false, "no endpoint", 0},
      {"no endpoint, stage failed", "", false, tallyOf({}, 0, 0), false, false, "no load", 0},
  };
  for (const auto& c : cases) {
    LoadedWay r = loadedRecord(c.url, c.probed, c.tally, c.loadMoved);
    EXPECT_EQ(r.OK, c.ok) << c.what;
    EXPECT_EQ(r.Err, c.err) << c.what;
    EXPECT_DOUBLE_EQ(r.MedianMs, c.median) << c.what;
    EXPECT_EQ(r.URL, c.url) << c.what;
    // The shape stays: samples are a list whenever there is an endpoint.
    EXPECT_EQ(r.Samples.has_value(), !c.url.empty()) << c.what;
    EXPECT_EQ(r.Lost, c.url.empty() ? 0 : c.tally.lost) << c.what;
    EXPECT_EQ(r.Reopened, c.url.empty() ? 0 : c.tally.reopened) << c.what;
  }
  LoadedWay r = loadedRecord(url, true, five, true);
  EXPECT_EQ(*r.Samples, (std::vector<double>{10, 20, 30, 40, 50}));
  EXPECT_DOUBLE_EQ(r.JitterMs, jitterOf({10, 20, 30, 40, 50}));
  EXPECT_EQ(loadedRecord(url, true, tallyOf({}, 0, 0, 7), true).Skipped, 7);
}

class LoadedTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net().reset();
  }
  // /lat: the given answers in order, the last repeating.
  void scriptLat(const std::vector<nlohmann::json>& answers) {
    net().script(nlohmann::json{{"path", "/lat"}, {"responses", answers}});
  }
  // A bracket of `ms` without a stage: the probe clock alone.
  static void bracket(LoadedProbe& probe, int ms) {
    probe.prepare();
    auto start = Clock::now();
    probe.begin(start);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    probe.finish();
  }
  static void expectOneDecimal(const LatencyResult& r) {
    for (double s : *r.Samples) {
      EXPECT_GT(s, 0);
      EXPECT_DOUBLE_EQ(s, std::round(s * 10) / 10);
    }
  }
};

// A scripted 204 gets no answer over HTTP/2 from the test server; 200 does.
const nlohmann::json kQuick{{"status", 200}, {"body", "ok"}};
const nlohmann::json kHang{{"hang", true}};

TEST_F(LoadedTest, TheClockKeepsItsSpacingWhenAnswersAreSlowerThanIt) {
  // From 1 s to 3.4 s: ticks 0..12, 200 ms apart. Whatever the answer time,
  // every tick sends, so the answered ones are consecutive ticks from the
  // first; only those still waiting at the stop are abandoned.
#ifdef _WIN32
  // Under Wine, select() flags an idle HTTP/2 connection with a frame
  // waiting as exceptional and libcurl drops it as dead, so a probe on it
  // reconnects and is no sample: HTTP/1.1 there.
  const char* const h2 = "h1";
#else
  const char* const h2 = "h2";
#endif
  struct Case {
    const char* server;
    int delayMs;
  } cases[] = {{"h1", 0}, {h2, 450}, {"h1", 900}};
  for (const auto& c : cases) {
    net().reset();
    scriptLat({nlohmann::json{{"status", 200}, {"body", "ok"}, {"delay_ms", c.delayMs}}});
    LoadedProbe probe(Context::background(), net().url(c.server, "/lat"));
    bracket(probe, 3400);
    LoadedTally t = probe.tally();
    std::sort(t.answered.begin(), t.answered.end());
    SCOPED_TRACE(std::string(c.server) + " answering after " + std::to_string(c.delayMs) + " ms");
    EXPECT_EQ(t.skipped, 0);
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(t.reopened, 0);
    // 13 ticks; the last ones are cut at the stop if their answer is not back.
    const int64_t cut = (c.delayMs + 199) / 200;
    EXPECT_GE(static_cast<int64_t>(t.answered.size()), 13 - cut - 1);
    EXPECT_LE(t.answered.size(), 13u);
    for (size_t i = 0; i < t.answered.size(); ++i) {
      EXPECT_EQ(t.answered[i].first, static_cast<int64_t>(i)) << "uniform: no tick left out";
      EXPECT_GE(t.answered[i].second, c.delayMs);
      EXPECT_LT(t.answered[i].second, c.delayMs + 400);
    }
    LoadedWay r = probe.result(true);
    EXPECT_TRUE(r.OK) << r.Err;
    expectOneDecimal(r);
  }
}

TEST_F(LoadedTest, DownloadIsProbedOnThePoolOpenedBeforeAndKeepsItsFigures) {
  // The same paced streams as the stage's own test, so its figures can be
  // held to the same bounds; the probes go to another server, whose
  // connection count shows that no probe opened a connection of its own.
  const std::string paced = net().url("h2", "/drip?bps=250000&bytes=1000000");
  const std::string ping = net().url("h1", "/generate_204");
  LoadedProbe probe(Context::background(), ping);
  auto start = Clock::now();
  BWResult r = measureDown(Context::background(), {paced}, &probe);
  double ms = test::msSince(start);
  LoadedWay l = probe.result(r.OK);

  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_GT(r.Mbps, 6.0);
  EXPECT_LT(r.Mbps, 8.8);
  EXPECT_GT(r.Bytes, 5'000'000);
  EXPECT_LT(r.Bytes, 7'000'000);  // the probes' bodies are not in the count
  EXPECT_LE(ms, 6000 + 500);      // the pool's opening comes out of the budget

  EXPECT_TRUE(l.OK) << l.Err;
  EXPECT_EQ(l.URL, ping);
  ASSERT_TRUE(l.Samples.has_value());
  // From 1 s to under 6 s, one every 200 ms: 25, and on loopback not far below.
  EXPECT_GE(l.Samples->size(), 18u);
  EXPECT_LE(l.Samples->size(), 25u);
  EXPECT_EQ(l.Lost, 0);
  EXPECT_EQ(l.Skipped, 0);
  EXPECT_EQ(l.Reopened, 0);
  expectOneDecimal(l);
  EXPECT_DOUBLE_EQ(l.MedianMs, upperMedian(*l.Samples));
  EXPECT_DOUBLE_EQ(l.JitterMs, jitterOf(*l.Samples));

  auto stats = net().stats();
  EXPECT_EQ(connections(stats, "h1"), LoadedTiming{}.connections);
  // One opening per connection, the timed ones, and at most one abandoned at the stop.
  int64_t sent = requests(stats, "/generate_204");
  EXPECT_GE(sent, LoadedTiming{}.connections + static_cast<int64_t>(l.Samples->size()));
  EXPECT_LE(sent, LoadedTiming{}.connections + 2 + static_cast<int64_t>(l.Samples->size()));
}

TEST_F(LoadedTest, AStageThatMovesNothingLeavesNoLoadAndItsShape) {
  // Whatever the probes saw, the line was idle: the way is "no load", the
  // record keeps the probe endpoint and a list of samples.
  const std::string ping = net().url("h2", "/generate_204");
  struct Case {
    const char* what;
    bool upload;
    std::vector<std::string> urls;
  } cases[] = {
      {"download answered 503", false, {net().url("h2", "/status/503")}},
      {"download list empty", false, {}},
      {"upload refused by 413", true, {net().url("h1", "/sink413")}},
      {"upload endpoint closed", true, {net().url("closed", "/sink")}},
      {"upload list empty", true, {}},
  };
  for (const auto& c : cases) {
    net().reset();
    LoadedProbe probe(Context::background(), ping);
    BWResult r = c.upload ? measureUp(Context::background(), c.urls, &probe)
                          : measureDown(Context::background(), c.urls, &probe);
    LoadedWay l = probe.result(r.OK);
    EXPECT_FALSE(r.OK) << c.what;
    EXPECT_FALSE(l.OK) << c.what;
    EXPECT_EQ(l.Err, "no load") << c.what;
    EXPECT_EQ(l.URL, ping) << c.what;
    EXPECT_TRUE(l.Samples.has_value()) << c.what;
    EXPECT_EQ(l.MedianMs, 0) << c.what;
  }
}

TEST_F(LoadedTest, AnEndpointThatClosesItsConnectionsIsSaidToDoSo) {
  // HTTP/1.1 with "Connection: close": every probe has to open a connection,
  // so none is a sample and none is lost, and the record says why.
  scriptLat({nlohmann::json{{"status", 200}, {"body", "ok"}, {"headers", {{"connection", "close"}}}}});
  LoadedProbe probe(Context::background(), net().url("h1", "/lat"));
  bracket(probe, 2600);
  LoadedWay l = probe.result(true);
  EXPECT_FALSE(l.OK);
  EXPECT_EQ(l.Err, "endpoint closes connections");
  EXPECT_GE(l.Reopened, 5);
  ASSERT_TRUE(l.Samples.has_value());
  EXPECT_LE(static_cast<int64_t>(l.Samples->size()), l.Reopened);
  EXPECT_EQ(l.Lost, 0);
}

TEST_F(LoadedTest, ALineThatStopsAnsweringReadsTheLossLimitNotNotMeasured) {
  // Each connection's opening is answered, every probe after it hangs: the
  // ones sent up to 2 s before the stop are lost, and the median is 2000 ms.
  std::vector<nlohmann::json> answers(static_cast<size_t>(LoadedTiming{}.connections), kQuick);
  answers.push_back(kHang);
  scriptLat(answers);
  LoadedProbe probe(Context::background(), net().url("h1", "/lat"));
  bracket(probe, 4600);
  LoadedWay l = probe.result(true);
  EXPECT_TRUE(l.OK) << l.Err;
  EXPECT_DOUBLE_EQ(l.MedianMs, 2000);
  EXPECT_GE(l.Lost, 5);  // sent from 1 s to 2.6 s
  ASSERT_TRUE(l.Samples.has_value());
  EXPECT_TRUE(l.Samples->empty());
}

TEST_F(LoadedTest, StageTimingStaysWithinItsBudgetWhateverTheEndpoint) {
  // The pool's opening comes out of the stage's own budget: a dead or a
  // hanging endpoint (one that answered stage 2, so it is tried) costs the
  // stage nothing beyond it, and one stage 2 never heard from is not tried.
  struct Case {
    const char* what;
    std::string ping;
    bool answered;
    std::string err;
  } cases[] = {
      {"dead", net().url("closed", "/generate_204"), true, "too few probes"},
      {"hanging", net().url("h2", "/hang"), true, "too few probes"},
      {"not heard from in stage 2", net().url("h2", "/hang"), false, "no answer"},
  };
  for (const auto& c : cases) {
    for (bool upload : {false, true}) {
      net().reset();
      SCOPED_TRACE(std::string(c.what) + (upload ? ", upload" : ", download"));
      LoadedProbe probe(Context::background(), c.ping, c.answered);
      auto start = Clock::now();
      BWResult r = upload ? measureUp(Context::background(), {net().url("h1", "/sink")}, &probe)
                          : measureDown(Context::background(), {net().url("h2", "/drip?bps=250000&bytes=1000000")},
                                        &probe);
      double ms = test::msSince(start);
      EXPECT_TRUE(r.OK) << r.Err;
      EXPECT_LE(ms, (upload ? kUploadBudget : std::chrono::milliseconds(kDownFirstBudget)).count() + 500);
      LoadedWay l = probe.result(r.OK);
      EXPECT_FALSE(l.OK);
      EXPECT_EQ(l.Err, c.err);
      if (!c.answered) {
        EXPECT_EQ(requests(net().stats(), "/hang"), 0);
      }
    }
  }
}

TEST_F(LoadedTest, NoEndpointMeansNoProbeAndTheAllZeroRecord) {
  LoadedProbe probe(Context::background(), "");
  BWResult r = measureDown(Context::background(), {net().url("h2", "/drip?bps=250000&bytes=1000000")}, &probe);
  EXPECT_TRUE(r.OK) << r.Err;
  LoadedWay l = probe.result(r.OK);
  EXPECT_FALSE(l.OK);
  EXPECT_EQ(l.URL, "");
  EXPECT_FALSE(l.Samples.has_value());
  EXPECT_EQ(l.Lost, 0);
}

TEST_F(LoadedTest, CancellingTheCallerEndsStageAndProbeTogether) {
  Context ctx = Context::background().withCancel();
  LoadedProbe probe(ctx, net().url("h2", "/hang"));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.cancel();
  });
  auto start = Clock::now();
  // The pool's opening itself hangs: the cancel has to reach it.
  BWResult r = measureDown(ctx, {net().url("h2", "/endless")}, &probe);
  double ms = test::msSince(start);
  canceller.join();
  EXPECT_FALSE(r.OK);
  EXPECT_LE(ms, 300 + 400);
  EXPECT_FALSE(probe.result(r.OK).OK);
}

}  // namespace
}  // namespace quorvel
