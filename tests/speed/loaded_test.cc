// The side task of stages 3 and 4 against the loopback servers: what it
// probes and when, what counts as a sample, a loss or neither, and that the
// stage it rides along keeps its figures and its duration.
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

TEST_F(LoadedTest, DownloadIsProbedOnOneOpenConnectionAndKeepsItsFigures) {
  // The same paced streams as the stage's own test, so its figures can be
  // held to the same bounds; the probes go to another server, whose
  // connection count shows that no probe opened a connection.
  const std::string paced = net().url("h2", "/drip?bps=250000&bytes=1000000");
  const std::string ping = net().url("h1", "/generate_204");
  LoadedProbe probe(Context::background(), ping);
  auto start = Clock::now();
  BWResult r = measureDown(Context::background(), {paced}, &probe);
  double ms = test::msSince(start);
  LatencyResult l = probe.result();

  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_GT(r.Mbps, 6.0);
  EXPECT_LT(r.Mbps, 8.8);
  EXPECT_GT(r.Bytes, 5'000'000);
  EXPECT_LT(r.Bytes, 7'000'000);  // the probes' bodies are not in the count
  EXPECT_GE(ms, 6000);
  EXPECT_LE(ms, 6000 + 500);  // the warm-ups before the budget and the stop after it

  EXPECT_TRUE(l.OK);
  EXPECT_EQ(l.URL, ping);
  ASSERT_TRUE(l.Samples.has_value());
  // From 1 s to 6 s at most one every 100 ms: 50, and on loopback not far below.
  EXPECT_GE(l.Samples->size(), 25u);
  EXPECT_LE(l.Samples->size(), 51u);
  EXPECT_EQ(l.Lost, 0);
  expectOneDecimal(l);
  EXPECT_DOUBLE_EQ(l.MedianMs, medianOf(*l.Samples));
  EXPECT_DOUBLE_EQ(l.JitterMs, jitterOf(*l.Samples));

  auto stats = net().stats();
  EXPECT_EQ(connections(stats, "h1"), 1);
  // Two warm-ups, the timed ones, and at most one abandoned at the stop.
  int64_t sent = requests(stats, "/generate_204");
  EXPECT_GE(sent, 2 + static_cast<int64_t>(l.Samples->size()));
  EXPECT_LE(sent, 3 + static_cast<int64_t>(l.Samples->size()));
}

TEST_F(LoadedTest, ProbeBytesNeverCountAsTheStagesAndTheReportedAttemptsRecordIsKept) {
  // Neither endpoint delivers a byte; the probes do, 4000 bytes each (a
  // body the timed request reads whole: one cut short ends the connection
  // under Schannel, and a probe that reconnects is not a sample). Both
  // attempts give up at 2 s with nothing counted, and the record is that of
  // the second attempt, probed from its 1 s to its 2 s.
  const std::string ping = net().url("h2", "/bytes/4000");
  LoadedProbe probe(Context::background(), ping);
  BWResult r = measureDown(Context::background(), {net().url("h2", "/status/503"), net().url("h1", "/status/500")},
                           &probe);
  LatencyResult l = probe.result();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Err, "no data");
  EXPECT_EQ(r.Bytes, 0);
  EXPECT_EQ(l.URL, ping);
  ASSERT_TRUE(l.Samples.has_value());
  EXPECT_GE(l.Samples->size(), 5u);
  EXPECT_LE(l.Samples->size(), 11u);  // one bracket's second, not two
  EXPECT_TRUE(l.OK);
  auto stats = net().stats();
  EXPECT_LE(requests(stats, "/bytes/4000"), 2 * (3 + 11));
}

TEST_F(LoadedTest, UnansweredProbesAreLostAndTheUploadDoesNotWaitForThem) {
  // Two quick warm-ups, one quick probe, then every probe hangs: the one sent
  // at about 1.1 s is lost at 3.1 s, the next (on a new connection, since
  // the lost one's is closed) is cut when the streams stop, which counts as
  // nothing. HTTP/1.1, because under Wine select() flags an idle HTTP/2
  // connection with a frame waiting as exceptional, libcurl drops it as
  // dead, and the quick probe reconnects and is no sample.
  scriptLat({kQuick, kQuick, kQuick, kHang});
  const std::string ping = net().url("h1", "/lat");
  LoadedProbe probe(Context::background(), ping);
  auto start = Clock::now();
  BWResult r = measureUp(Context::background(), {net().url("h1", "/sink")}, &probe);
  double ms = test::msSince(start);
  LatencyResult l = probe.result();

  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_GT(r.Bytes, 0);
  EXPECT_LE(ms, 4500 + 600);
  EXPECT_FALSE(l.OK);  // one sample is not five
  EXPECT_EQ(l.URL, ping);
  ASSERT_TRUE(l.Samples.has_value());
  EXPECT_EQ(l.Samples->size(), 1u);
  EXPECT_EQ(l.Lost, 1);
  EXPECT_EQ(l.MedianMs, 0);
  EXPECT_EQ(l.JitterMs, 0);
}

TEST_F(LoadedTest, AProbeThatHadToReconnectIsNeitherASampleNorALoss) {
  // HTTP/1.1: the lost probe's connection is closed, so the probe after it
  // opens a new one and times a handshake; it is left out, and the ones
  // after it are samples again.
  scriptLat({kQuick, kQuick, kHang, kQuick});
  const std::string ping = net().url("h1", "/lat");
  LoadedProbe probe(Context::background(), ping);
  BWResult r = measureDown(Context::background(), {net().url("h2", "/drip?bps=250000&bytes=1000000")}, &probe);
  LatencyResult l = probe.result();
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_EQ(l.Lost, 1);
  ASSERT_TRUE(l.Samples.has_value());
  EXPECT_GE(l.Samples->size(), 5u);  // from about 3.1 s to 6 s
  EXPECT_TRUE(l.OK);
  auto stats = net().stats();
  EXPECT_EQ(connections(stats, "h1"), 2);
  int64_t sent = requests(stats, "/lat");
  // Warm-ups, the lost one, the reconnecting one, the samples, one cut.
  EXPECT_GE(sent, 2 + 1 + 1 + static_cast<int64_t>(l.Samples->size()));
  EXPECT_LE(sent, 2 + 1 + 1 + 1 + static_cast<int64_t>(l.Samples->size()));
}

TEST_F(LoadedTest, AnEndpointThatCannotAnswerItsWarmupIsNotProbed) {
  const std::string ping = net().url("closed", "/generate_204");
  LoadedProbe probe(Context::background(), ping);
  BWResult r = measureUp(Context::background(), {net().url("h2", "/sink")}, &probe);
  LatencyResult l = probe.result();
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_FALSE(l.OK);
  EXPECT_EQ(l.URL, ping);
  ASSERT_TRUE(l.Samples.has_value());
  EXPECT_TRUE(l.Samples->empty());
  EXPECT_EQ(l.Lost, 0);
}

TEST_F(LoadedTest, NoEndpointMeansNoProbeAndTheAllZeroRecord) {
  LoadedProbe probe(Context::background(), "");
  BWResult r = measureDown(Context::background(), {}, &probe);
  EXPECT_FALSE(r.OK);
  LatencyResult l = probe.result();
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
  // The warm-up itself hangs: the cancel has to reach it.
  BWResult r = measureDown(ctx, {net().url("h2", "/endless")}, &probe);
  double ms = test::msSince(start);
  canceller.join();
  EXPECT_FALSE(r.OK);
  EXPECT_LE(ms, 300 + 400);
  EXPECT_FALSE(probe.result().OK);
}

}  // namespace
}  // namespace quorvel
