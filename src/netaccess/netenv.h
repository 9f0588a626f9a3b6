// The process-wide network values: the system proxy address, the trusted
// certificate pool and (in resolver.h) the resolver. Each is written once by
// the run sequence before the first request and only read afterwards, so
// readers take no lock. Unset means the system's default.
#pragma once

#include <optional>
#include <string>

namespace quorvel::netenv {

// The system proxy as a URL text such as "http://proxy:8080".
void setSystemProxyAddress(std::optional<std::string> url);
const std::optional<std::string>& systemProxyAddress();

// The trusted certificates as one PEM text; replaces the system's roots.
void setTrustedPool(std::optional<std::string> pem);
const std::optional<std::string>& trustedPool();

}  // namespace quorvel::netenv
