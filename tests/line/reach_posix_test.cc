// The default route as the kernel's tables print it, on recorded tables.
#include <gtest/gtest.h>

#include "platform/reach.h"

namespace quorvel::platform {
namespace {

const char* kHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultRouteIPv4, ReadsTheGatewayOfTheDefaultRoute) {
  struct Row {
    const char* what;
    std::string table;
    bool found;
    const char* gateway;
    const char* dev;
  };
  const Row rows[] = {
      {"home router", std::string(kHeading) +
                          "wlp2s0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
                          "wlp2s0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
       true, "192.168.0.1", "wlp2s0"},
      {"point-to-point link without a gateway",
       std::string(kHeading) + "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", true, "", "ppp0"},
      {"only the local subnet", std::string(kHeading) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       false, "", ""},
      {"a rejecting default", std::string(kHeading) + "lo\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n",
       false, "", ""},
      {"a default that is not up", std::string(kHeading) + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       false, "", ""},
      {"a host route to 0.0.0.0 is no default",
       std::string(kHeading) + "eth0\t00000000\t0100A8C0\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n", false, "", ""},
      {"empty", "", false, "", ""},
      {"garbage", std::string(kHeading) + "eth0 zz 0100A8C0 0003 0 0 0 00000000\n", false, "", ""},
  };
  for (const auto& r : rows) {
    DefaultRoute d = defaultRouteIPv4(r.table);
    EXPECT_EQ(d.found, r.found) << r.what;
    EXPECT_EQ(d.gateway, r.gateway) << r.what;
    EXPECT_EQ(d.dev, r.dev) << r.what;
  }
}

TEST(DefaultRouteIPv6, SkipsTheKernelsRejectRouteOnLoopback) {
  const std::string zero(32, '0');
  const std::string lan = "fd000000000000000000000000000000 40 " + zero + " 00 " + zero +
                          " 00000100 00000001 00000000 00000001     eth0\n";
  const std::string viaRouter = zero + " 00 " + zero + " 00 fe80000000000000021122fffe334455 00000400 00000001 "
                                "00000000 00000003     eth0\n";
  const std::string reject = zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n";
  DefaultRoute d = defaultRouteIPv6(lan + reject + viaRouter);
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.gateway, "fe80::211:22ff:fe33:4455");
  EXPECT_EQ(d.dev, "eth0");
  EXPECT_FALSE(defaultRouteIPv6(lan + reject).found);
  EXPECT_FALSE(defaultRouteIPv6("").found);
}

}  // namespace
}  // namespace quorvel::platform
