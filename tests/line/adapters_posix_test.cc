// The interface kind read from a sysfs tree, on a fake tree built per case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "line/local_link.h"
#include "platform/adapters.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class SysTree {
 public:
  SysTree() {
    root_ = fs::temp_directory_path() / ("qv-sys-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~SysTree() { fs::remove_all(root_); }
  void file(const std::string& rel, const std::string& text) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void dir(const std::string& rel) { fs::create_directories(root_ / rel); }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST(InterfaceTypeTest, KindFromSysfs) {
  SysTree t;
  t.file("eth0/type", "1\n");
  t.file("wlan0/type", "1\n");
  t.dir("wlan0/wireless");
  t.file("wlp2s0/type", "1\n");
  t.dir("wlp2s0/phy80211");
  t.file("wwan0/type", "65534\n");
  t.file("wwan0/uevent", "INTERFACE=wwan0\nIFINDEX=5\nDEVTYPE=wwan\n");
  t.file("usb0/type", "1\n");
  t.file("usb0/uevent", "INTERFACE=usb0\nDEVTYPE=wwanish\n");
  t.file("tun0/type", "65534\n");
  t.file("ppp0/type", "512\n");
  t.file("lo/type", "772\n");
  t.file("tr0/type", "6\n");  // ARPHRD_IEEE802 (token ring) is not Ethernet's 6
  t.file("odd/type", "not a number\n");

  struct Case {
    const char* name;
    uint32_t type;
    const char* link;
  };
  const Case cases[] = {
      {"eth0", 6, "ethernet"},  {"wlan0", 71, "wifi"},     {"wlp2s0", 71, "wifi"},
      {"wwan0", 243, "cellular"}, {"usb0", 6, "ethernet"}, {"tun0", 131, ""},
      {"ppp0", 23, ""},         {"lo", 24, ""},            {"tr0", 1, ""},
      {"odd", 1, ""},           {"missing", 1, ""},        {"..", 1, ""},
  };
  for (const auto& c : cases) {
    uint32_t got = platform::interfaceTypeFromSys(t.root(), c.name);
    EXPECT_EQ(got, c.type) << c.name;
    EXPECT_EQ(linkTypeName(got), c.link) << c.name;
  }
}

// A card has a device behind it; a bridge, bond or VLAN carries one when a
// lower device is a card; tun/tap, WireGuard, veth and a container bridge
// over veths carry none.
TEST(HardwareTest, DeviceOrACardBelowFromSysfs) {
  SysTree t;
  t.dir("eth0/device");
  t.dir("wlan0/device");
  t.dir("eth1/device");
  t.dir("br0/lower_eth0");
  t.dir("bond0/lower_eth1");
  t.dir("bond0.10/lower_bond0");
  t.dir("br1/lower_bond0.10");
  t.dir("docker0/lower_veth12ab");
  t.dir("veth12ab");
  t.dir("tap0");
  t.dir("wg0");
  t.dir("loop/lower_loop");  // no set-up links a device to itself; still no endless walk
  struct Case {
    const char* name;
    bool hardware;
  } cases[] = {{"eth0", true},   {"wlan0", true}, {"br0", true},   {"bond0", true},     {"bond0.10", true},
               {"br1", true},    {"docker0", false}, {"veth12ab", false}, {"tap0", false}, {"wg0", false},
               {"loop", false},  {"missing", false}, {"..", false},     {"", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::hardwareFromSys(t.root(), c.name), c.hardware) << c.name;
}

// Recorded from the kernel: a blackhole default prints as device "*" with
// only the up flag; unreachable and prohibit carry the reject flag (0x200).
// Lines are padded to 127 characters.
TEST(DefaultRouteMetricsTest, EachInterfacesLowestUsableDefault) {
  auto pad = [](std::string line) { return line + std::string(127 - line.size(), ' ') + "\n"; };
  std::string table = pad("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT") +
                      pad("*\t00000000\t00000000\t0001\t0\t0\t5\t00000000\t0\t0\t0") +
                      pad("*\t00000000\t00000000\t0201\t0\t0\t7\t00000000\t0\t0\t0") +
                      pad("wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0") +
                      pad("eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0") +
                      pad("eth0\t00000000\t0200000A\t0003\t0\t0\t20\t00000000\t0\t0\t0") +
                      pad("eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0") +
                      pad("tun0\t00000000\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0") +  // 0.0.0.0/1
                      pad("eth1\t00000000\t0100000A\t0002\t0\t0\t1\t00000000\t0\t0\t0");    // not up
  auto got = platform::defaultRouteMetrics(table);
  std::vector<std::pair<std::string, uint32_t>> want = {{"wlan0", 600}, {"eth0", 20}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(platform::defaultRouteMetrics("").empty());
  // A VPN program's route toward its server: a host route through the
  // card's gateway (flags up, gateway, host).
  std::string vpn = pad("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT") +
                    pad("wlan0\t0A0B0C0D\t0101A8C0\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0") +
                    pad("eth0\t0200000A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0") +  // on-link host
                    pad("tun0\t00000000\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0");
  EXPECT_EQ(platform::hostRouteDevices(vpn), std::vector<std::string>{"wlan0"});
  EXPECT_TRUE(platform::hostRouteDevices(table).empty());
}

TEST(LocalAddressTest, LoopbackRouteUsesLoopbackAddress) {
  EXPECT_EQ(platform::localAddressToward("127.0.0.1", 53), "127.0.0.1");
  EXPECT_EQ(platform::localAddressToward("not an address", 53), "");
}

TEST(ListAdaptersTest, LoopbackIsListedWithItsAddress) {
  platform::AdapterListing l = platform::listAdapters(15000);
  ASSERT_EQ(l.code, platform::kAdaptersOk);
  EXPECT_EQ(linkTypeFor("127.0.0.1", l.adapters), "");
  bool seen = false;
  for (const auto& a : l.adapters)
    for (const auto& ip : a.ipv4)
      if (ip == "127.0.0.1") seen = a.ifType == platform::kIfTypeLoopback;
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace quorvel
