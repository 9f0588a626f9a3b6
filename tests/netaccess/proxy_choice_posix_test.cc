// proxyFunc reads the environment once per process; ctest runs each test in
// a process of its own, so this test sets the variables before anything asks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "netaccess/netenv.h"
#include "netaccess/proxy.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

class ProxyChoiceTest : public test::NetTest {};

TEST_F(ProxyChoiceTest, EnvironmentFirstThenSystemProxyEvenForExemptHosts) {
  std::string envProxy = "http://127.0.0.1:" + std::to_string(net().port("proxy"));
  setenv("HTTPS_PROXY", envProxy.c_str(), 1);
  setenv("NO_PROXY", "exempt.qv.test", 1);
  netenv::setSystemProxyAddress("http://system.qv.test:3128");

  EXPECT_EQ(proxyFunc("https://site.qv.test/").proxy, envProxy);
  EXPECT_EQ(proxyFunc("https://exempt.qv.test/").proxy, "http://system.qv.test:3128");
  EXPECT_EQ(proxyFunc("http://site.qv.test/").proxy, "http://system.qv.test:3128") << "no HTTP_PROXY set";
  // The environment is read once: later changes do not count.
  setenv("HTTPS_PROXY", "http://changed:1", 1);
  EXPECT_EQ(proxyFunc("https://site.qv.test/").proxy, envProxy);

  // A real request goes through the environment's proxy.
  netenv::setSystemProxyAddress(std::nullopt);
  net().reset();
  auto f = test::fetch("https://site.qv.test:" + std::to_string(net().port("h2")) + "/ok");
  EXPECT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
  EXPECT_EQ(net().stats()["proxy"].size(), 1u);
  EXPECT_EQ(proxyFunc("https://exempt.qv.test/").proxy, std::nullopt);
}

}  // namespace
}  // namespace quorvel
