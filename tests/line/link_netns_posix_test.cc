// The link, the VPN fact and the reachability facts on the kernel's own
// interfaces and routes, in a network namespace of the test's own. No card
// exists in a namespace, so each case lays a sysfs tree (as the kernel shows
// a card, a bridge or a tap) over /sys/class/net in a mount namespace of its
// own: "eth0" is then a veth pair's end that the tree calls a card, which
// loses its carrier when its peer goes down, as a cable pulled out does.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "line/link.h"
#include "line/reach.h"
#include "platform/way_out.h"
#include "result/json_writer.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

void put(const std::string& rel, const std::string& text) {
  fs::path p = fs::path("/sys/class/net") / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Runs f in a child with network and mount namespaces of its own and a
// writable /sys/class/net; gives f's exit code, 77 without namespaces (or
// without the ip command, or a tun device).
int inLab(const std::function<int()>& f) {
  if (!sh("command -v ip")) return 77;
  pid_t pid = ::fork();
  if (pid < 0) return 77;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("qv-sys", "/sys/class/net", "tmpfs", 0, nullptr) != 0) ::_exit(77);
    ::_exit(f());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A card named eth0: one end of a veth pair; its carrier follows the peer.
bool card(bool plugged) {
  put("eth0/type", "1\n");
  put("eth0/device/uevent", "DRIVER=e1000e\n");
  put("eth0/speed", "1000\n");
  put("eth0/duplex", "full\n");
  return sh("ip link set lo up && ip link add eth0 type veth peer name cable && ip link set eth0 up") &&
         (!plugged || sh("ip link set cable up"));
}

// Holds a tap device open, as a VPN's program does: without a reader a tap
// has no carrier.
int openTap(const char* name, short kind = IFF_TAP) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq ifr{};
  ifr.ifr_flags = static_cast<short>(kind | IFF_NO_PI);
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The verdict of these facts with nothing beyond the computer answering.
std::string verdictOf(const platform::LinkState& s) {
  ReachFacts f;
  f.link = s.link;
  f.route = s.route;
  return reachVerdict(f);
}

// Cable out, Wi-Fi off, a container's bridge up with its address: the
// computer has no link, whatever the bridge says.
TEST(LinkLab, OnlyAContainerBridgeUpIsNoLink) {
  int got = inLab([] {
    if (!card(false)) return 2;
    put("br0/type", "1\n");
    put("br0/bridge/forward_delay", "1500\n");
    put("br0/lower_vethc/uevent", "\n");
    put("vethc/type", "1\n");
    if (!sh("ip link add br0 type bridge && ip link add vethc type veth peer name vethp && "
            "ip link set vethc master br0 && ip link set vethc up && ip link set vethp up && "
            "ip addr add 172.17.0.1/16 dev br0 && ip link set br0 up && sleep 0.2"))
      return 2;
    platform::LinkState s = platform::readLinkState();
    if (s.link) return 10;
    if (verdictOf(s) != "no-link") return 11;
    ReachInfo r;
    r.Verdict = verdictOf(s);
    if (reachConsoleLine(r).find("check the cable, Wi-Fi") == std::string::npos) return 12;
    // With the cable in (and an address on the card) the same computer has a link.
    if (!sh("ip link set cable up && ip addr add 192.168.1.10/24 dev eth0 && sleep 0.2")) return 2;
    if (!platform::readLinkState().link) return 13;
    return 0;
  });
  if (got == 77) GTEST_SKIP() << "no namespaces here";
  EXPECT_EQ(got, 0) << "10: the bridge counted as a link; 11: verdict; 12: console; 13: the card did not";
}

// A tap VPN's adapter as the route to the internet (0/1 and 128/1 over it,
// as VPN programs set it), over a card with its own default route: the link
// read is the card's, and the record says a VPN carries the traffic.
TEST(LinkLab, ATapVpnAsTheRouteReadsTheCardUnderIt) {
  int got = inLab([] {
    if (!card(true)) return 2;
    put("tap0/type", "1\n");
    put("tap0/tun_flags", "0x1002\n");
    put("tap0/speed", "10\n");
    int tap = openTap("tap0");
    if (tap < 0) return 77;  // no tun device here
    if (!sh("ip addr add 192.168.1.10/24 dev eth0 && ip route add default via 192.168.1.1 dev eth0 metric 100 && "
            "ip addr add 10.8.0.2/24 dev tap0 && ip link set tap0 up && "
            "ip route add 0.0.0.0/1 via 10.8.0.1 dev tap0 && ip route add 128.0.0.0/1 via 10.8.0.1 dev tap0 && "
            "sleep 0.2"))
      return 2;
    LinkResult l = measureLink();
    if (!l.Vpn) return 10;
    if (l.Kind != "ethernet" || l.RxMbps != 1000.0) return 11;
    Result r;
    r.Link = l;
    if (toJSON(r).find("\"link\":{\"kind\":\"ethernet\",\"rx_mbps\":1000,\"tx_mbps\":1000,\"missing\":[],\"vpn\":true,") ==
        std::string::npos)
      return 12;
    platform::LinkState s = platform::readLinkState();
    if (!s.link || !s.route || s.gateway != "192.168.1.1" || verdictOf(s) == "no-link") return 13;
    // Without the card's address the tap is no VPN over it: its own driver's
    // figures (a 10 Mbps "cable") are not read either.
    if (!sh("ip addr flush dev eth0")) return 2;
    LinkResult alone = measureLink();
    if (alone.Vpn || !alone.Kind.empty() || alone.RxMbps) return 14;
    ::close(tap);
    return 0;
  });
  if (got == 77) GTEST_SKIP() << "no namespaces here";
  EXPECT_EQ(got, 0) << "10: no VPN; 11: not the card's link; 12: record; 13: reach facts; 14: the tap alone";
}

// A tun VPN (as WireGuard-style ones are: no link layer) that replaced the
// default route, keeping only a host route toward its server through a
// card's gateway, with another card up before it: the card with that route
// is the one read. Before, a tun route gave no link at all.
TEST(LinkLab, ATunVpnThatReplacedTheDefaultReadsTheCardTowardItsServer) {
  int got = inLab([] {
    if (!card(true)) return 2;
    put("eth1/type", "1\n");
    put("eth1/device/uevent", "DRIVER=r8169\n");
    put("eth1/speed", "100\n");
    put("tun0/type", "65534\n");
    put("tun0/tun_flags", "0x1001\n");
    int tun = openTap("tun0", IFF_TUN);
    if (tun < 0) return 77;
    if (!sh("ip link add eth1 type veth peer name cable1 && ip link set eth1 up && ip link set cable1 up && "
            "ip addr add 10.0.0.7/24 dev eth1 && ip addr add 192.168.1.10/24 dev eth0 && "
            "ip route add 198.51.100.7/32 via 10.0.0.1 dev eth1 && "
            "ip addr add 10.66.0.2/32 dev tun0 && ip link set tun0 up && ip route add default dev tun0 && sleep 0.2"))
      return 2;
    LinkResult l = measureLink();
    if (!l.Vpn) return 10;
    // eth1, listed after eth0, carries the route toward the server.
    if (l.Kind != "ethernet" || l.RxMbps != 100.0) return 11;
    platform::LinkState s = platform::readLinkState();
    // The tunnel's default has no gateway to ask; the link is the cards'.
    if (!s.link || !s.route || !s.gateway.empty()) return 12;
    ::close(tun);
    return 0;
  });
  if (got == 77) GTEST_SKIP() << "no namespaces here";
  EXPECT_EQ(got, 0) << "10: no VPN; 11: not the card toward the server; 12: reach facts";
}

}  // namespace
}  // namespace quorvel
