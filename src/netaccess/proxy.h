// Which proxy a request goes through: the environment's proxy variables
// first, then the Windows per-user proxy setting (the system proxy address).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// The data of one value under the per-user Internet Settings key, read with
// the `reg` command; "" when it cannot be read.
std::string regValue(const std::string& name);

// The value line of `reg query` output for name: the data after the REG_
// type word, trimmed; "" when there is none.
std::string regValueFromOutput(const std::string& output, const std::string& name);

// The system proxy address as a URL text, or none (also when it names a
// scheme other than http, https, socks5 or socks5h).
std::optional<std::string> systemProxy();
// The same, reading values through the given function (for tests).
std::optional<std::string> systemProxyFrom(const std::function<std::string(const std::string&)>& reg);

struct ProxyChoice {
  std::optional<std::string> proxy;  // a proxy URL, or none for a direct connection
  std::string err;                   // set when the environment's lookup fails the request
};

// The proxy for one request URL: the environment's settings (read once, on
// first use), else the system proxy address installed in netenv.
ProxyChoice proxyFunc(const std::string& url);

// The environment's proxy alone for a URL, reading the variables through
// getenv (for tests; proxyFunc reads them once and keeps them).
struct EnvProxy {
  std::string httpsProxy, httpProxy, noProxy;
  bool cgi = false;
};
EnvProxy envProxyFromEnvironment(const std::function<std::string(const char*)>& getenv);
ProxyChoice envProxyFor(const EnvProxy& env, const std::string& url);

// Where a proxy URL leads. A URL without a port means the scheme's own:
// 80 for http, 443 for https, 1080 for socks.
struct ProxyEndpoint {
  std::string scheme, host, port;
  bool ok = false;  // the URL parses
};
ProxyEndpoint proxyEndpoint(const std::string& proxyURL);

// host or host:port of a proxy URL, as written in it.
std::string proxyHostPart(const std::string& proxyURL);

}  // namespace quorvel
