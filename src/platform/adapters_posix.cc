/*
 * Reads the adapters, addresses and routes of a Linux system from getifaddrs, sysfs and the text
 * tables under /proc/net. The parsers take text or a folder path as arguments, so they hold no
 * state, and ipv6Facts and listAdapters feed them the real system files. listAdapters first builds
 * one entry per device from getifaddrs, with its type and hardware mark from sysfs, and afterwards
 * attaches the IPv4 route facts by matching device names. The two route probes stand apart from
 * this and ask the kernel through a connected UDP socket.
 */
#include "platform/adapters.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace quorvel::platform {

namespace {

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as "", the same as an empty one; the parsers turn both into
// an empty result. It reads to the end of the stream and not by file size, since files under /proc
// report a size of 0.
std::string readSmallFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The whole line must match, so a longer DEVTYPE value that merely starts with wwan does not
// count.
bool isWwan(const std::string& uevent) {
  std::istringstream lines(uevent);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "DEVTYPE=wwan") return true;
  }
  return false;
}

uint32_t fromHardwareType(long arphrd) {
  switch (arphrd) {
    case ARPHRD_ETHER:
      return kIfTypeEthernet;
    case ARPHRD_PPP:
      return kIfTypePPP;
    case ARPHRD_LOOPBACK:
      return kIfTypeLoopback;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
      return kIfTypeWireless;
    case ARPHRD_NONE:  // tun devices, WireGuard
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
#ifdef ARPHRD_IP6GRE
    case ARPHRD_IP6GRE:
#endif
      return kIfTypeTunnel;
    default:
      return kIfTypeOther;
  }
}

// Kernel address flags as /proc/net/if_inet6 shows them (IFA_F_*).
constexpr unsigned long kAddrTemporary = 0x01;
constexpr unsigned long kAddrDadFailed = 0x08;
constexpr unsigned long kAddrDeprecated = 0x20;
constexpr unsigned long kAddrTentative = 0x40;
// Route flags of /proc/net/ipv6_route (RTF_*).
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

// Runs of blanks count as one separator, so the padded columns of the /proc tables yield no empty
// fields. A blank line gives no fields at all, which the callers' field counts reject.
std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// Eight digits at most keep the value within 32 bits (ffffffff). The empty string needs its own
// check, because the end test below would accept it as 0.
bool hexNumber(const std::string& s, unsigned long& v) {
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  v = std::strtoul(s.c_str(), &end, 16);
  return end == s.c_str() + s.size();
}

// Takes exactly 32 digits without colons, two per byte: "fe80..." gives out[0] = 0xfe and out[1] =
// 0x80. On failure out may be partly filled, so callers drop the line.
bool hexBytes(const std::string& s, std::array<uint8_t, 16>& out) {
  if (s.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned long b = 0;
    if (!hexNumber(s.substr(2 * i, 2), b)) return false;
    out[i] = static_cast<uint8_t>(b);
  }
  return true;
}

// Passes each line on without its newline. A last line lacking one is still delivered, and a final
// newline adds no empty line: "a\nb\n" gives "a" and "b".
template <typename F>
void eachLine(std::string_view text, F f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::vector<IPv6Address> parseIfInet6(std::string_view text) {
  std::vector<IPv6Address> out;
  eachLine(text, [&](std::string_view line) {
    auto f = fieldsOf(line);
    unsigned long flags = 0, ignored = 0;
    IPv6Address a;
    // Index, prefix length and scope are parsed only to prove the line well formed; their values
    // are not used.
    if (f.size() != 6 || !hexBytes(f[0], a.bytes) || !hexNumber(f[1], ignored) || !hexNumber(f[2], ignored) ||
        !hexNumber(f[3], ignored) || !hexNumber(f[4], flags) || f[5] == "lo")
      return;
    // The flags are independent bits: 21 in hexadecimal sets both temporary and deprecated and
    // leaves the address usable.
    a.temporary = flags & kAddrTemporary;
    a.deprecated = flags & kAddrDeprecated;
    a.unusable = flags & (kAddrTentative | kAddrDadFailed);
    a.adapter = f[5];
    out.push_back(std::move(a));
  });
  return out;
}

std::vector<std::string> parseIPv6DefaultRoutes(std::string_view text) {
  std::vector<std::string> out;
  eachLine(text, [&](std::string_view line) {
    auto f = fieldsOf(line);
    std::array<uint8_t, 16> dest{}, other{};
    unsigned long prefix = 0, flags = 0, ignored = 0;
    // The source network and the next hop both land in other, which is never read: they are only
    // checked for form. The flags are the ninth field and the device the tenth.
    if (f.size() != 10 || !hexBytes(f[0], dest) || !hexNumber(f[1], prefix) || !hexBytes(f[2], other) ||
        !hexNumber(f[3], ignored) || !hexBytes(f[4], other) || !hexNumber(f[8], flags))
      return;
    if (prefix != 0 || !(flags & kRouteUp) || (flags & kRouteReject) || f[9] == "lo") return;
    // A default route needs an all-zero destination as well as prefix length 0.
    for (uint8_t b : dest)
      if (b) return;
    for (const auto& known : out)
      if (known == f[9]) return;
    out.push_back(f[9]);
  });
  return out;
}

IPv6Facts ipv6Facts() {
  IPv6Facts out;
  try {
    // The addresses are stored before the routes are read, so a failure in the second step keeps
    // the first result.
    out.addresses = parseIfInet6(readSmallFile("/proc/net/if_inet6"));
    out.defaultRouteAdapters = parseIPv6DefaultRoutes(readSmallFile("/proc/net/ipv6_route"));
  } catch (...) {
  }
  return out;
}

uint32_t interfaceTypeFromSys(const std::string& sysClassNet, const std::string& name) {
  // A name that could leave the interface's own folder is nobody's interface.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return kIfTypeOther;
  std::string dir = sysClassNet + "/" + name;
  // Wi-Fi drivers report ARPHRD_ETHER, so the wireless marks come first.
  if (exists(dir + "/wireless") || exists(dir + "/phy80211")) return kIfTypeWireless;
  if (isWwan(readSmallFile(dir + "/uevent"))) return kIfTypeMobileBroadband;
  std::string type = readSmallFile(dir + "/type");
  // strtol stops at the newline that ends the sysfs value, so "1\n" gives 1, ARPHRD_ETHER, and
  // thus type 6. A missing or empty file leaves end at the start and yields kIfTypeOther.
  char* end = nullptr;
  long arphrd = std::strtol(type.c_str(), &end, 10);
  if (end == type.c_str()) return kIfTypeOther;
  return fromHardwareType(arphrd);
}

// depth is how many more levels may be descended; at 0 the interface's own "device" entry is still
// checked. With 3, a bridge over a VLAN over a bond over a card reaches the card at depth 0. The
// limit also ends the recursion should the links form a loop.
static bool hardwareBelow(const std::string& sysClassNet, const std::string& name, int depth) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  std::string dir = sysClassNet + "/" + name;
  if (exists(dir + "/device")) return true;
  if (depth == 0) return false;
  // The kernel links each upper device to its lower ones as lower_<name>.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.substr(0, 6) == "lower_" && hardwareBelow(sysClassNet, std::string(entry.substr(6)), depth - 1)) {
      found = true;
      // Leaves the loop rather than the function, so that the directory is closed on this path
      // too.
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool hardwareFromSys(const std::string& sysClassNet, const std::string& name) {
  // A bond in a VLAN in a bridge is as deep as real set-ups go.
  return hardwareBelow(sysClassNet, name, 3);
}

std::vector<std::pair<std::string, uint32_t>> defaultRouteMetrics(std::string_view text) {
  std::vector<std::pair<std::string, uint32_t>> out;
  bool heading = true;
  eachLine(text, [&](std::string_view line) {
    // The first line of /proc/net/route holds the column names and is dropped unread.
    if (heading) {
      heading = false;
      return;
    }
    auto f = fieldsOf(line);
    unsigned long dest = 0, flags = 0, mask = 0;
    // Destination and mask are printed as eight hexadecimal digits in the machine's byte order.
    // Comparing them only with all zeros or all ones gives the same answer in either order.
    if (f.size() < 8 || f[1].size() != 8 || f[7].size() != 8 || !hexNumber(f[1], dest) || !hexNumber(f[3], flags) ||
        !hexNumber(f[7], mask))
      return;
    // A route without a device ("*") is a blackhole: the kernel prints no
    // reject flag for it.
    if (dest != 0 || mask != 0 || !(flags & kRouteUp) || (flags & kRouteReject) || f[0] == "*") return;
    // The metric is decimal, unlike the hexadecimal columns around it, and the whole field must be
    // a number.
    char* end = nullptr;
    unsigned long metric = std::strtoul(f[6].c_str(), &end, 10);
    if (end == f[6].c_str() || *end) return;
    // One entry per device, in order of first appearance: metrics 100 and then 50 for the same
    // device leave a single entry with 50.
    for (auto& known : out) {
      if (known.first != f[0]) continue;
      if (metric < known.second) known.second = static_cast<uint32_t>(metric);
      return;
    }
    out.emplace_back(f[0], static_cast<uint32_t>(metric));
  });
  return out;
}

std::vector<std::string> hostRouteDevices(std::string_view text) {
  std::vector<std::string> out;
  bool heading = true;
  eachLine(text, [&](std::string_view line) {
    if (heading) {
      heading = false;
      return;
    }
    auto f = fieldsOf(line);
    unsigned long gateway = 0, flags = 0, mask = 0;
    if (f.size() < 8 || f[2].size() != 8 || f[7].size() != 8 || !hexNumber(f[2], gateway) || !hexNumber(f[3], flags) ||
        !hexNumber(f[7], mask))
      return;
    // A full mask means a route to one host, and a nonzero gateway tells it from a host reached
    // directly on the link. Flags 0007 pass: the up bit is set and the reject bit is not.
    if (mask != 0xFFFFFFFFUL || gateway == 0 || !(flags & kRouteUp) || (flags & kRouteReject) || f[0] == "*") return;
    for (const auto& known : out)
      if (known == f[0]) return;
    out.push_back(f[0]);
  });
  return out;
}

AdapterListing listAdapters(uint32_t) {
  AdapterListing out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    out.code = 1;
    return out;
  }
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Every interface comes once with its link layer (AF_PACKET), and once
    // for each address: those without IPv4 are listed too, without one, as
    // Windows lists them.
    if (!a->ifa_addr || !a->ifa_name) continue;
    int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_PACKET) continue;
    // IPv4 aliases come with their label ("eth0:1"); the device is before the colon.
    std::string name = a->ifa_name;
    name = name.substr(0, name.find(':'));
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (family == AF_INET && !::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
    // Looked up anew for each entry, since push_back may move the vector's elements and leave an
    // older pointer dangling.
    Adapter* ad = nullptr;
    for (auto& known : out.adapters)
      if (known.name == name) ad = &known;
    if (!ad) {
      // if_nametoindex returns 0 on failure, which is also the field's value for unknown.
      out.adapters.push_back(Adapter{name, interfaceTypeFromSys("/sys/class/net", name), {}, ::if_nametoindex(name.c_str())});
      ad = &out.adapters.back();
      ad->hardware = hardwareFromSys("/sys/class/net", name);
      // Type, hardware and up are set once, from the first entry seen for the device; later
      // entries only add addresses.
      ad->up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    }
    if (family == AF_INET) ad->ipv4.push_back(text);
  }
  ::freeifaddrs(list);
  // Both parsers work on one reading of the table, so metrics and host routes come from the same
  // text. Routes of devices absent from the listing are ignored.
  std::string routes = readSmallFile("/proc/net/route");
  for (const auto& [dev, metric] : defaultRouteMetrics(routes))
    for (auto& ad : out.adapters)
      if (ad.name == dev) ad.defaultRouteMetric = metric;
  for (const auto& dev : hostRouteDevices(routes))
    for (auto& ad : out.adapters)
      if (ad.name == dev) ad.hostRoute = true;
  return out;
}

std::string localAddressToward(const char* ip, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip, &to.sin_addr) != 1) return "";
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string result;
  // The socket has no local address of its own until connect chooses the route, so getsockname has
  // to come after it.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
      result = text;
  }
  ::close(fd);
  return result;
}

bool routeTowardIPv6(const char* ip) {
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(53);
  if (::inet_pton(AF_INET6, ip, &to.sin6_addr) != 1) return false;
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The result of connect is the whole answer; a malformed address or a system that gives no IPv6
  // socket has already returned false.
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return ok;
}

}  // namespace quorvel::platform
