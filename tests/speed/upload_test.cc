// Stage 4 against the loopback servers: what the counter counts, how the
// body is framed, failure records and the stage's time bounds.
#include "speed/upload.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "netaccess/netenv.h"

#include "support/net_fixture.h"

namespace quorvel {
namespace {

class UploadTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net().reset();
  }
};

TEST_F(UploadTest, ThreeChunkedStreamsUntilTheStopInstant) {
  const std::string sink = net().url("h1", "/sink");
  auto start = Clock::now();
  BWResult r = measureUp(Context::background(), {sink, net().url("h1", "/__up")});
  double ms = test::msSince(start);
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.URL, sink);
  EXPECT_EQ(r.Streams, 3);
  EXPECT_GT(r.Mbps, 0);
  EXPECT_GE(ms, 4500);
  EXPECT_LE(ms, 4500 + 500);

  auto stats = net().stats();
  ASSERT_EQ(stats["uploads"].size(), 3u);
  int64_t received = 0;
  for (const auto& u : stats["uploads"]) {
    EXPECT_EQ(u["path"], "/sink");
    EXPECT_TRUE(u["chunked"].get<bool>());
    EXPECT_TRUE(u["content_length"].is_null());
    received += u["bytes"].get<int64_t>();
  }
  // Every byte handed to the client reached the server, and nothing else did.
  EXPECT_EQ(received, r.Bytes);

  // The figure from acknowledged bytes covers the 3.5 s between the
  // readings: never more than the server received in all.
  EXPECT_LE(r.Mbps / 8 * 1e6 * 3.4, static_cast<double>(r.Bytes));
#ifdef _WIN32
  // Windows 10 1703 and later give the counters; Wine refuses them, and
  // then the handed-over count stays with every counter left out.
  std::printf("upload counted: %s, streams read %d\n", r.Tcp.Counted.c_str(), static_cast<int>(r.Tcp.Streams));
  if (r.Tcp.Counted == "handed") {
    EXPECT_EQ(r.Tcp.Streams, 0);
    EXPECT_FALSE(r.Tcp.RttMs);
    EXPECT_FALSE(r.Tcp.RetransPct);
  } else {
    EXPECT_EQ(r.Tcp.Counted, "acked");
  }
#else
  EXPECT_EQ(r.Tcp.Counted, "acked");
  EXPECT_EQ(r.Tcp.Streams, 3);
  EXPECT_TRUE(r.Tcp.RttMs);
  // Loopback loses nothing of its own; a busy machine may still make TCP
  // resend a little.
  ASSERT_TRUE(r.Tcp.RetransPct);
  EXPECT_GE(*r.Tcp.RetransPct, 0);
  EXPECT_LT(*r.Tcp.RetransPct, 5);
#endif
  EXPECT_FALSE(stats["requests"].contains("/__up"));
  EXPECT_EQ(stats["last_by_path"]["/sink"]["method"], "POST");
}

TEST_F(UploadTest, RejectedUploadFailsButReportsItsBytes) {
  BWResult r = measureUp(Context::background(), {net().url("h2", "/sink413")});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Err, "upload failed");
  EXPECT_GT(r.Bytes, 0);
  EXPECT_EQ(r.Mbps, 0);
  EXPECT_EQ(r.Streams, 3);
}

TEST_F(UploadTest, UnansweredUploadsEndAtTheStageDeadline) {
  auto start = Clock::now();
  BWResult r = measureUp(Context::background(), {net().url("h2", "/hang")});
  double ms = test::msSince(start);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Err, "upload failed");
  EXPECT_GE(ms, 7500);
  EXPECT_LE(ms, 7500 + 400);
}

// Through a proxy the connection's counters are the proxy's, not the line's.
TEST_F(UploadTest, ThroughAProxyTheHandedCountStays) {
  netenv::setSystemProxyAddress("http://127.0.0.1:" + std::to_string(net().port("proxy")));
  BWResult r = measureUp(Context::background(), {net().url("h1", "/sink")});
  netenv::setSystemProxyAddress(std::nullopt);
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_GT(r.Mbps, 0);
  EXPECT_EQ(r.Tcp.Counted, "handed");
  EXPECT_EQ(r.Tcp.Streams, 0);
  EXPECT_FALSE(r.Tcp.RetransPct);
  EXPECT_EQ(net().stats()["uploads"].size(), 3u);
}

TEST_F(UploadTest, NoEndpoint) {
  BWResult none = measureUp(Context::background(), {});
  EXPECT_FALSE(none.OK);
  EXPECT_EQ(none.Err, "no endpoint");
  EXPECT_EQ(none.Streams, 0);
  EXPECT_EQ(none.URL, "");
  EXPECT_EQ(none.Bytes, 0);
}

}  // namespace
}  // namespace quorvel
