// What the system itself says about the way out, for the reachability check:
// whether an interface is up with an address, whether a default route
// exists and through which gateway, and one round trip to that gateway.
// Windows asks the IP helper (way_out_win.cc); other systems read the
// interfaces, the kernel's route tables and send one ICMP echo
// (way_out_posix.cc).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

struct LinkState {
  bool link = false;      // a hardware interface is connected and some interface has a usable address (linkFromInterfaces)
  bool route = false;     // a default route exists (IPv4 or IPv6)
  std::string gateway;    // its next hop as text, IPv4 preferred; "" for a route without one
  uint32_t scope = 0;     // interface index of an IPv6 link-local gateway
};

// Never throws; everything unknown stays false or empty.
LinkState readLinkState();

// One interface other than loopback, as the link fact needs it.
struct InterfaceState {
  std::string name;
  bool hardware = false;   // a network card of the computer's own (platform/adapters.h)
  bool running = false;    // up and connected (Windows: operational status up)
  bool addressed = false;  // running with a usable address: not self-assigned (169.254/16), not link-local
};

// Whether the computer has a link: a hardware interface is connected, and a
// running interface has a usable address; the address may sit on a bridge, a
// virtual switch or a VPN over the hardware. Virtual interfaces alone (a
// container bridge with the cable out and Wi-Fi off) are no link, unless no
// interface is hardware at all (a container, a virtual machine that hides
// its bus, an emulator): then any running interface with an address is one.
bool linkFromInterfaces(const std::vector<InterfaceState>& interfaces);

// Milliseconds (one decimal) of one round trip to the gateway within
// timeout: an ICMP echo where the system allows one without elevation,
// else a TCP connect to port 53, 80 or 443 of it, where a refusal counts as
// an answer too. A connect the computer itself fails at once (a rejecting
// route, a firewall rule, a VPN's kill switch: EACCES, EPERM, ENETUNREACH,
// EHOSTUNREACH) is none. Nothing when no answer came in time.
std::optional<double> gatewayRoundTrip(const std::string& gateway, uint32_t scope, std::chrono::milliseconds timeout);

// POSIX builds only: the default route of the kernel's tables, as
// /proc/net/route (hexadecimal, host order of the kernel) and
// /proc/net/ipv6_route print them. Rejecting routes (the kernel's own
// "unreachable" default on lo) and routes that are not up are no route.
struct DefaultRoute {
  bool found = false;
  std::string gateway;  // "" when the route has no gateway (a point-to-point link)
  std::string dev;
};
DefaultRoute defaultRouteIPv4(std::string_view procNetRoute);
DefaultRoute defaultRouteIPv6(std::string_view procNetIPv6Route);

}  // namespace quorvel::platform
