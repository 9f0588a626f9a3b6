// The computer's network adapters as the link-type check needs them: each
// adapter's interface type (IANA ifType numbers, as Windows reports them) and
// its IPv4 addresses as text. Windows reads them with GetAdaptersInfo
// (adapters_win.cc); other systems read the interfaces and their kinds from
// the system (adapters_posix.cc) and give them the same numbers.
//
// Also what the computer holds of IPv6: the addresses of the adapters that
// are up, with the states that decide whether new connections may use them,
// and the adapters that carry a default route. Windows reads both with
// GetAdaptersAddresses (the gateways it lists are the adapter's default
// routes), and the default routes also from GetIpForwardTable2; Linux reads /proc/net/if_inet6 and /proc/net/ipv6_route, which
// unlike getifaddrs give each address's flags (temporary, deprecated,
// tentative) and need no netlink conversation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::platform {

// Interface types the link check tells apart.
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePPP = 23;
constexpr uint32_t kIfTypeLoopback = 24;
constexpr uint32_t kIfTypeWireless = 71;
constexpr uint32_t kIfTypeTunnel = 131;
constexpr uint32_t kIfTypeMobileBroadband = 243;
constexpr uint32_t kIfTypeMobileBroadbandCdma = 244;

struct Adapter {
  std::string name;  // Windows: the adapter's GUID, "{...}"; else the interface name
  uint32_t ifType = 0;
  std::vector<std::string> ipv4;  // in the order the system lists them
  uint32_t index = 0;             // the interface index; 0 when unknown
  // A network card of the computer's own (Windows: the interface row's
  // HardwareInterface flag; Linux: hardwareFromSys), not a VPN's, a
  // container's or a virtual machine's adapter.
  bool hardware = false;
  bool up = false;  // up and connected (Linux: IFF_UP and IFF_RUNNING)
  // The metric of its IPv4 default route (Windows: the route's plus the
  // interface's); none without one.
  std::optional<uint32_t> defaultRouteMetric = std::nullopt;
  // It carries an IPv4 host route (/32) through a gateway: the route VPN
  // programs add toward their server, to keep its traffic off the tunnel.
  bool hostRoute = false;
};

// Answer codes of one listing call, the values GetAdaptersInfo gives.
constexpr uint32_t kAdaptersOk = 0;
constexpr uint32_t kAdaptersBufferOverflow = 111;

// One listing call with a buffer of bufferSize bytes. On overflow, neededSize
// is the size the system asks for. Systems that need no buffer always answer
// kAdaptersOk.
struct AdapterListing {
  uint32_t code = kAdaptersOk;
  uint32_t neededSize = 0;
  std::vector<Adapter> adapters;
};
AdapterListing listAdapters(uint32_t bufferSize);

// The local IPv4 address, in dotted decimal, that the system would use to
// reach ip:port. A UDP socket is connected, which only picks the route:
// nothing is sent. "" when there is no route or anything fails.
std::string localAddressToward(const char* ip, uint16_t port);

// True when the system has a route to the IPv6 address ip (a UDP socket is
// connected, which sends nothing).
bool routeTowardIPv6(const char* ip);

// POSIX builds only: the interface type of the network interface `name`,
// read from the sysfs tree under sysClassNet (normally "/sys/class/net").
// Wireless interfaces (a "wireless" or "phy80211" entry) are 71, modems
// (DEVTYPE=wwan in "uevent") 243, and the hardware type in "type" (ARPHRD_*)
// gives the rest: Ethernet 6, PPP 23, loopback 24, tunnels 131, else 1.
uint32_t interfaceTypeFromSys(const std::string& sysClassNet, const std::string& name);

// POSIX builds only: whether the interface `name` is a device of the
// computer's own: its sysfs folder has a "device" entry (a PCI, USB, SDIO or
// a virtual machine's bus device), which tun/tap, WireGuard, veth and other
// software interfaces lack; or it is a bridge, bond or VLAN over such a
// device (a "lower_" entry naming one), which carries that device's link.
bool hardwareFromSys(const std::string& sysClassNet, const std::string& name);

// POSIX builds only: the metric of each interface's IPv4 default route in a
// /proc/net/route text (the lowest when it has several); rejecting routes and
// routes that are not up are left out.
std::vector<std::pair<std::string, uint32_t>> defaultRouteMetrics(std::string_view procNetRoute);
// The interfaces of the host routes (/32) through a gateway in that text.
std::vector<std::string> hostRouteDevices(std::string_view procNetRoute);

// One IPv6 address of an adapter that is up.
struct IPv6Address {
  std::array<uint8_t, 16> bytes{};
  bool temporary = false;   // a privacy address, made up by the computer and replaced now and then
  bool deprecated = false;  // its preferred lifetime is over: old connections keep it, new ones do not use it
  bool unusable = false;    // duplicate detection still running, or it found the address taken
  std::string adapter;
};

struct IPv6Facts {
  std::vector<IPv6Address> addresses;  // loopback adapters left out
  // Adapters with a usable IPv6 default route (::/0), each named once;
  // routes that reject or that belong to loopback are none.
  std::vector<std::string> defaultRouteAdapters;
};

// Never throws; what cannot be read is left empty.
IPv6Facts ipv6Facts();

// POSIX builds only: the readers behind ipv6Facts, on the texts of
// /proc/net/if_inet6 (address, index, prefix length, scope, flags, name per
// line, in hexadecimal) and /proc/net/ipv6_route. Malformed lines are
// skipped; loopback ("lo") is left out of both.
std::vector<IPv6Address> parseIfInet6(std::string_view text);
std::vector<std::string> parseIPv6DefaultRoutes(std::string_view text);

}  // namespace quorvel::platform
