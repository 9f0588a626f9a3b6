// Addresses as text: the family of an address, and a host with its port in
// the forms people and programs write them, "host:port" and, for an IPv6
// address, "[v6]:port", whose brackets keep the address's own colons apart
// from the port's. Pure: nothing here resolves or checks that a host exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The family of an address in text form: 6 with a colon, 4 with a dot, else
// 0. Only the form decides: "999.1" is 4, "a:b" is 6.
int familyOf(std::string_view address);

// "host:port", the host in brackets when it has a colon (an IPv6 address).
std::string joinHostPort(std::string_view host, int port);

struct HostPort {
  std::string host;  // without its brackets
  int port = 0;
};

// Reads "[v6]", "[v6]:port", "host:port" (a host without a colon) or a host
// alone; defaultPort where no port is written. A host with more than one colon
// and no brackets is an IPv6 address without a port: its last group cannot be
// told from one. None when the brackets are not closed or hold no colon, when
// anything but ":port" follows them, or when a port is not 1 to 65535 in
// decimal digits (an empty one included). The text is taken as it is: the
// caller trims it.
std::optional<HostPort> splitHostPort(std::string_view text, int defaultPort);

}  // namespace quorvel
