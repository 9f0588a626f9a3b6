#include "netaccess/address.h"

namespace quorvel {

namespace {

std::optional<int> portNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
    // Leading zeros may make the text long; the value alone is bounded.
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return port;
}

}  // namespace

int familyOf(std::string_view address) {
  if (address.find(':') != std::string_view::npos) return 6;
  if (address.find('.') != std::string_view::npos) return 4;
  return 0;
}

std::string joinHostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) out.append("[").append(host).append("]");
  else out.append(host);
  return out + ":" + std::to_string(port);
}

std::optional<HostPort> splitHostPort(std::string_view text, int defaultPort) {
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return HostPort{std::string(host), defaultPort};
    if (rest.front() != ':') return std::nullopt;
    auto port = portNumber(rest.substr(1));
    if (!port) return std::nullopt;
    return HostPort{std::string(host), *port};
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return HostPort{std::string(text), defaultPort};
  auto port = portNumber(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostPort{std::string(text.substr(0, colon)), *port};
}

}  // namespace quorvel
