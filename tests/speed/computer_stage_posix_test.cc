// The download stage with the computer watched, against the loopback
// servers: a paced endpoint whose requests end every second, so each stream
// comes back on its kept-alive connection several times inside the window.
#include <gtest/gtest.h>

#include "speed/computer.h"
#include "speed/download.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

class ComputerStageTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net().reset();
  }
};

TEST_F(ComputerStageTest, TheStreamsOwnBytesMatchTheBodiesOverRestartedRequests) {
  const std::string paced = net().url("h2", "/drip?bps=250000&bytes=250000");
  // Loopback carries the test: its counters see every other test's traffic
  // too, so only that they were read is checked here.
  ComputerWatch watch(platform::Adapter{"lo", platform::kIfTypeLoopback, {}, 1});
  BWResult r = measureDown(Context::background(), {paced}, nullptr, &watch);
  ASSERT_TRUE(r.OK) << r.Err;
  ComputerWay w = watch.result(true);
  ASSERT_TRUE(w.OwnMbps);
  // Bodies plus TLS records, HTTP/2 frames and headers: a little more than
  // the body rate, never twice it (a kept-alive connection counted again).
  EXPECT_GE(*w.OwnMbps, 0.98 * r.Mbps);
  EXPECT_LE(*w.OwnMbps, 1.25 * r.Mbps) << "body " << r.Mbps;
  EXPECT_TRUE(w.IfaceMbps);
  EXPECT_TRUE(w.SystemPct);
  EXPECT_TRUE(w.ProcessPct);
  ASSERT_TRUE(w.ThreadPct);
  EXPECT_LT(*w.ThreadPct, 100.0) << "a paced stream waits most of the time";
}

}  // namespace
}  // namespace quorvel
