// The default route as the kernel's tables print it, on recorded tables.
#include <gtest/gtest.h>

#include "platform/way_out.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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
      // As the kernel prints them: blackhole without a device or the reject
      // flag, unreachable and prohibit with it; the real default comes after.
      {"blackhole, unreachable and prohibit defaults",
       std::string(kHeading) + "*\t00000000\t00000000\t0001\t0\t0\t5\t00000000\t0\t0\t0\n" +
           "*\t00000000\t00000000\t0201\t0\t0\t7\t00000000\t0\t0\t0\n" +
           "*\t00000000\t00000000\t0201\t0\t0\t9\t00000000\t0\t0\t0\n",
       false, "", ""},
      {"a blackhole before the real default",
       std::string(kHeading) + "*\t00000000\t00000000\t0001\t0\t0\t5\t00000000\t0\t0\t0\n" +
           "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       true, "192.168.1.1", "eth0"},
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

TEST(DefaultRouteIPv6, BlackholeUnreachableAndProhibitAreNoRoute) {
  // Recorded: IPv6 gives each of them the reject flag and loopback's device.
  const std::string zero(32, '0');
  const std::string blackhole = zero + " 00 " + zero + " 00 " + zero + " 00000400 00000001 00000000 00200200       lo\n";
  EXPECT_FALSE(defaultRouteIPv6(blackhole).found);
}

// The link fact: a card must be connected; virtual interfaces alone are no
// link, unless there is no card at all (a container).
TEST(LinkFact, OnlyHardwareMakesALink) {
  using S = InterfaceState;
  struct Row {
    const char* what;
    std::vector<S> interfaces;  // name, hardware, running, addressed
    bool link;
  } rows[] = {
      {"Wi-Fi with an address", {{"wlan0", true, true, true}, {"eth0", true, false, false}}, true},
      {"only a container bridge up: cable out, Wi-Fi off",
       {{"eth0", true, false, false}, {"wlan0", true, false, false}, {"docker0", false, true, true}}, false},
      {"a VPN left up after Wi-Fi went", {{"wlan0", true, false, false}, {"tun0", false, true, true}}, false},
      {"the address on a bridge over the cable", {{"eth0", true, true, false}, {"br0", true, true, true}}, true},
      {"a card on a virtual switch that holds the address",
       {{"card", true, true, false}, {"vEthernet", false, true, true}}, true},
      {"a self-assigned address only", {{"eth0", true, true, false}}, false},
      {"a container: veth only", {{"eth0", false, true, true}}, true},
      {"a container whose veth has no address", {{"eth0", false, true, false}}, false},
      {"nothing", {}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(linkFromInterfaces(r.interfaces), r.link) << r.what;
}

// Runs f in a child process with a network namespace of its own and gives
// f's exit code; 77 when this system allows no namespaces (not root).
int inNetns(const std::function<int()>& f) {
  pid_t pid = ::fork();
  if (pid < 0) return 77;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    ::_exit(f());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// 0 when the gateway's round trip gave no answer, 1 when it gave one, 2 when
// the set-up failed.
int roundTripAnswered(const char* gateway) {
  return gatewayRoundTrip(gateway, 0, std::chrono::milliseconds(1500)) ? 1 : 0;
}

// A connect the computer itself fails at once reached nobody: no route at
// all, a prohibiting or unreachable route toward the gateway (a VPN's kill
// switch). Such a socket polls as ready with no error left to read, which
// once read as the router answering in 0 ms.
TEST(GatewayRoundTrip, AConnectFailedAtOnceIsNoAnswer) {
  struct Row {
    const char* what;
    const char* setup;
  } rows[] = {
      {"no route to the gateway", "ip link set lo up"},
      {"a prohibit route toward the gateway",
       "ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 192.168.50.2/24 dev v0 && "
       "ip link set v0 up && ip link set v1 up && ip route add prohibit 192.168.50.1/32"},
      {"an unreachable route toward the gateway",
       "ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 192.168.50.2/24 dev v0 && "
       "ip link set v0 up && ip link set v1 up && ip route add unreachable 192.168.50.1/32"},
  };
  if (!sh("command -v ip")) GTEST_SKIP() << "no ip command here";
  for (const auto& r : rows) {
    int got = inNetns([&] { return sh(r.setup) ? roundTripAnswered("192.168.50.1") : 2; });
    if (got == 77) GTEST_SKIP() << "no network namespaces here";
    EXPECT_EQ(got, 0) << r.what;
  }
}

// The gateway in a namespace of its own at the other end of a veth pair:
// its kernel refuses connects to its closed ports, which is an answer; a
// firewall's reject rule on this computer refuses them too, before anything
// leaves, which is none.
TEST(GatewayRoundTrip, OnlyTheGatewaysOwnRefusalIsAnAnswer) {
  const std::string gw = "qv-gw-" + std::to_string(::getpid());
  const std::string setup = "ip link set lo up && ip link add v0 type veth peer name v1 && ip netns add " + gw +
                            " && ip link set v1 netns " + gw + " && ip netns exec " + gw +
                            " sh -c 'ip link set lo up && ip addr add 192.168.50.1/24 dev v1 && ip link set v1 up'"
                            " && ip addr add 192.168.50.2/24 dev v0 && ip link set v0 up";
  const std::string reject = " && nft add table ip qv && nft add chain ip qv out '{ type filter hook output priority 0; }'"
                             " && nft add rule ip qv out ip daddr 192.168.50.1 ";
  struct Row {
    const char* what;
    std::string extra;
    int answered;
  } rows[] = {
      {"the gateway refuses", "", 1},
      {"a reject rule toward the gateway (port unreachable)", reject + "reject", 0},
      {"a reject rule toward the gateway (host prohibited)", reject + "reject with icmp type host-prohibited", 0},
      {"a drop rule toward the gateway", reject + "drop", 0},
  };
  if (!sh("command -v ip")) GTEST_SKIP() << "no ip command here";
  const bool nft = sh("command -v nft");  // the lab's packages bring it
  for (const auto& r : rows) {
    if (!nft && !r.extra.empty()) continue;
    int got = inNetns([&] {
      int out = sh(setup + r.extra) ? roundTripAnswered("192.168.50.1") : 2;
      sh("ip netns del " + gw);
      return out;
    });
    if (got == 77) GTEST_SKIP() << "no network namespaces here";
    EXPECT_EQ(got, r.answered) << r.what;
  }
}

}  // namespace
}  // namespace quorvel::platform
