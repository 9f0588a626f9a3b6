// A proxy address written without a port means the scheme's own port, 80 for
// http, and the program tells libcurl so rather than leaving the port to it:
// libcurl's own default for such an address is 1080. The test network runs
// the proxy on port 1080 of an address of its own, where nothing listens on
// port 80: through that address written without a port, the connection is
// refused and nothing arrives at 1080. (Where the test network could bind
// port 80, ProxyAddressWithoutAPortMeansPort80 sees such a request carried.)
#include <gtest/gtest.h>

#include <string>

#include "netaccess/http.h"
#include "netaccess/netenv.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::fetch;

class ProxyPortTest : public test::NetTest {
 protected:
  void TearDown() override { netenv::setSystemProxyAddress(std::nullopt); }
};

TEST_F(ProxyPortTest, APortlessHttpProxyIsNeverLeftToLibcurlsDefault) {
  if (!net().info()["proxy1080_host"].is_string()) GTEST_SKIP() << "port 1080 could not be bound";
  std::string host = net().info()["proxy1080_host"].get<std::string>();
  std::string targets[] = {"https://site.qv.test:" + std::to_string(net().port("h2")) + "/ok",
                           "http://site.qv.test:" + std::to_string(net().port("http")) + "/ok"};

  // The proxy on 1080 is there: written with its port, it carries the request.
  netenv::setSystemProxyAddress("http://" + host + ":1080");
  net().reset();
  auto through1080 = fetch(targets[0]);
  EXPECT_TRUE(through1080.outcome.gotResponse) << through1080.outcome.sendErr;
  EXPECT_EQ(connections(net().stats(), "proxy1080"), 1);

  for (const std::string& proxy : {"http://" + host, "http://" + host + "/"})
    for (const std::string& target : targets) {
      netenv::setSystemProxyAddress(proxy);
      net().reset();
      auto f = fetch(target);
      EXPECT_EQ(connections(net().stats(), "proxy1080"), 0) << proxy << " " << target;
      EXPECT_FALSE(f.outcome.gotResponse) << proxy << " " << target;
      EXPECT_EQ(shortErr(f.outcome.sendErr), "refused") << proxy << " " << target << ": " << f.outcome.sendErr;
    }
}

}  // namespace
}  // namespace quorvel
