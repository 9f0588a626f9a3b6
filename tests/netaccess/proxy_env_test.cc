// The proxy is chosen in one place for every request. proxyFunc reads the
// environment once per process; ctest runs each test in a process of its
// own, so the variables are set before anything asks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "netaccess/netenv.h"
#include "netaccess/proxy.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

class ProxyEnvTest : public test::NetTest {};

// A host the environment exempts goes through the system proxy, as the
// choice says; the HTTP library must not read no_proxy and go direct (where
// its own name lookup would also bypass -dns). The host is an address, so
// that going direct would need no lookup outside the test network.
TEST_F(ProxyEnvTest, ExemptHostStillTakesTheSystemProxy) {
  setenv("NO_PROXY", "127.0.0.1", 1);
  setenv("no_proxy", "127.0.0.1", 1);
  std::string proxy = "http://127.0.0.1:" + std::to_string(net().port("proxy"));
  netenv::setSystemProxyAddress(proxy);
  std::string url = "http://127.0.0.1:" + std::to_string(net().port("http")) + "/ok";
  EXPECT_EQ(proxyFunc(url).proxy, proxy);
  net().reset();
  auto f = test::fetch(url);
  EXPECT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
  auto proxied = net().stats()["proxy"];
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0]["target"], url);
  netenv::setSystemProxyAddress(std::nullopt);
}

}  // namespace
}  // namespace quorvel
