#include "platform/adapters.h"

#include <arpa/inet.h>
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

namespace quorvel::platform {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string readSmallFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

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

}  // namespace

uint32_t interfaceTypeFromSys(const std::string& sysClassNet, const std::string& name) {
  // A name that could leave the interface's own folder is nobody's interface.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return kIfTypeOther;
  std::string dir = sysClassNet + "/" + name;
  // Wi-Fi drivers report ARPHRD_ETHER, so the wireless marks come first.
  if (exists(dir + "/wireless") || exists(dir + "/phy80211")) return kIfTypeWireless;
  if (isWwan(readSmallFile(dir + "/uevent"))) return kIfTypeMobileBroadband;
  std::string type = readSmallFile(dir + "/type");
  char* end = nullptr;
  long arphrd = std::strtol(type.c_str(), &end, 10);
  if (end == type.c_str()) return kIfTypeOther;
  return fromHardwareType(arphrd);
}

AdapterListing listAdapters(uint32_t) {
  AdapterListing out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    out.code = 1;
    return out;
  }
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    // IPv4 aliases come with their label ("eth0:1"); the device is before the colon.
    std::string name = a->ifa_name;
    name = name.substr(0, name.find(':'));
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
    Adapter* ad = nullptr;
    for (auto& known : out.adapters)
      if (known.name == name) ad = &known;
    if (!ad) {
      out.adapters.push_back(Adapter{name, interfaceTypeFromSys("/sys/class/net", name), {}, ::if_nametoindex(name.c_str())});
      ad = &out.adapters.back();
    }
    ad->ipv4.push_back(text);
  }
  ::freeifaddrs(list);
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

}  // namespace quorvel::platform
