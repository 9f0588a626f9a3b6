// Stage 4 against the loopback servers: what the counter counts, how the
// body is framed, failure records and the stage's time bounds.
#include "speed/upload.h"

#include <gtest/gtest.h>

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
