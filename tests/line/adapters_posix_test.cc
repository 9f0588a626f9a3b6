// The interface kind read from a sysfs tree, on a fake tree built per case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
