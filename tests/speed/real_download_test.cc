// Stage 5 against the loopback servers: the transfer cut by its timer or read
// to the end, the page path with block-page recognition, and failures.
#include "speed/real_download.h"

#include <gtest/gtest.h>

#include "support/net_fixture.h"
#include "targets/block.h"

namespace quorvel {
namespace {

class RealDownloadTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net().reset();
    cfg.BlockMarkers = {"qv-blocked", "blockpage"};
  }
  DLResult get(const std::string& url) {
    return realDownload(Context::background(), cfg, "t1", "Target", url, "world");
  }
  Config cfg;
};

TEST_F(RealDownloadTest, TransferCutByTheTimerKeepsItsRate) {
  // 200,000 bytes/s for far longer than the 3.5 s cap.
  auto start = Clock::now();
  DLResult r = get(net().url("h2", "/drip?bps=200000&bytes=100000000"));
  double ms = test::msSince(start);
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_FALSE(r.Completed);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 200);
  EXPECT_GE(r.Secs, 3.5);
  EXPECT_LE(r.Secs, 3.65);
  // The server's pacing only ever lags on a busy machine, never runs ahead.
  EXPECT_GT(r.Bytes, 500000);
  EXPECT_LT(r.Bytes, 3.6 * 200000);
  EXPECT_GT(r.Mbps, 1.2);
  EXPECT_LT(r.Mbps, 1.7);
  EXPECT_GT(r.TTFBms, 0);
  EXPECT_LE(ms, 3500 + 600);
  EXPECT_EQ(r.ID, "t1");
  EXPECT_EQ(r.Name, "Target");
  EXPECT_EQ(r.Group, "world");
}

TEST_F(RealDownloadTest, FilesReadToTheirEnd) {
  struct Case {
    const char* path;
    bool ok;
    int64_t bytes;
    const char* err;
  } cases[] = {
      {"/bytes/3000000", true, 3000000, ""},
      {"/chunked/3000000", true, 3000000, ""},  // no declared length
      {"/bytes/19999", false, 19999, "no data"},
      {"/bytes/20000", true, 20000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DLResult r = get(net().url("h2", c.path));
    EXPECT_TRUE(r.Completed);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Bytes, c.bytes);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Status, 200);
    EXPECT_LT(r.Secs, 1.0);
    if (c.ok) {
      EXPECT_GT(r.Mbps, 0);
    } else {
      EXPECT_EQ(r.Mbps, 0);
    }
  }
  // Accept is the one header the download changes.
  auto last = net().stats()["last_by_path"]["/bytes/20000"]["headers"];
  int accepts = 0;
  for (const auto& h : last)
    if (unicodeLower(h[0].get<std::string>()) == "accept") {
      ++accepts;
      EXPECT_EQ(h[1], "*/*");
    }
  EXPECT_EQ(accepts, 1);
}

TEST_F(RealDownloadTest, PagesInsteadOfFiles) {
  struct Case {
    std::string path;
    int64_t status;
    bool blocked;
    const char* err;
  } cases[] = {
      {"/html", 200, false, "http 200"},
      {"/status/200?ct=Text/HTML;%20charset=UTF-8", 200, false, "http 200"},
      {"/status/404?ct=application/octet-stream", 404, false, "http 404"},
      {"/status/503", 503, false, "http 503"},
      {"/status/418", 418, true, ""},
      // The marker is only in the address the redirects end at (%2D is "-").
      {"/redirect/2?to=/html%3Fwhy%3Dqv%2Dblocked", 200, true, ""},
      {"/block", 200, true, ""},  // the marker is in the page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DLResult r = get(net().url("h1", c.path));
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Blocked, c.blocked);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_FALSE(r.OK);
    EXPECT_FALSE(r.Completed);
    EXPECT_EQ(r.Bytes, 0);
    EXPECT_EQ(r.Secs, 0);
    EXPECT_GT(r.TTFBms, 0);
  }
}

TEST_F(RealDownloadTest, FailuresBeforeAndDuringTheTransfer) {
  struct Case {
    std::string url;
    const char* err;
    int64_t status;
    int64_t bytes;
  } cases[] = {
      {net().url("closed", "/bytes/100"), "refused", 0, 0},
      {"not a url", nullptr, 0, 0},
      {net().url("h2", "/loop"), nullptr, 0, 0},  // too many redirects
      // 1000 bytes, then the connection closes early.
      {net().url("h1", "/close"), "no data", 200, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    DLResult r = get(c.url);
    EXPECT_FALSE(r.OK);
    EXPECT_FALSE(r.Completed);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Bytes, c.bytes);
    if (c.err) {
      EXPECT_EQ(r.Err, c.err);
    } else {
      EXPECT_NE(r.Err, "");
    }
    if (c.status == 0) {
      EXPECT_EQ(r.TTFBms, 0);
      EXPECT_EQ(r.Secs, 0);
    }
  }
}

TEST_F(RealDownloadTest, ServerThatNeverAnswersEndsAtTheDeadline) {
  auto start = Clock::now();
  DLResult r = get(net().url("h2", "/hang"));
  double ms = test::msSince(start);
  EXPECT_EQ(r.Err, "timeout");
  EXPECT_EQ(r.Status, 0);
  EXPECT_GE(ms, 5500);
  EXPECT_LE(ms, 5500 + 400);
}

}  // namespace
}  // namespace quorvel
