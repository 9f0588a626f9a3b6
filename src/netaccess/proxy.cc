#include "netaccess/proxy.h"

#include <curl/curl.h>

#include <mutex>
#include <regex>

#include "netaccess/netenv.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "result/ascii.h"

namespace quorvel {

namespace {

// ok means the text parsed and has a host; the port stays empty when the URL names none.
struct URLParts {
  std::string scheme, host, port;
  bool ok = false;
};

// URL parsing is libcurl's; only this file and http.cc use it.
URLParts parseURL(const std::string& text) {
  URLParts p;
  CURLU* u = curl_url();
  if (!u) return p;
  // Proxy URLs may name schemes libcurl does not fetch from (socks5).
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    // libcurl allocates each part it returns, so the text is copied and then released with
    // curl_free.
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      p.scheme = asciiLower(part);
      curl_free(part);
    }
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      p.host = part;
      curl_free(part);
    }
    // With no flags libcurl reports no port for a URL that does not write one; envProxyFor and
    // proxyEndpoint fill in the default themselves.
    if (curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
      p.port = part;
      curl_free(part);
    }
    p.ok = !p.host.empty();
  }
  curl_url_cleanup(u);
  return p;
}

bool spoken(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// A proxy variable's value as a URL; a value without a scheme is an http://
// address. A value that does not parse, or names a scheme no proxy of ours
// speaks, counts as unset.
std::optional<std::string> proxyURLFromEnv(const std::string& value) {
  if (value.empty()) return std::nullopt;
  std::string v = value.find("://") == std::string::npos ? "http://" + value : value;
  URLParts p = parseURL(v);
  if (!p.ok || !spoken(p.scheme)) return std::nullopt;
  return v;
}

bool isLoopbackOrLocalhost(const std::string& host) {
  std::string h = asciiLower(host);
  if (h == "localhost" || (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0)) return true;
  if (h.rfind("127.", 0) == 0) return true;
  if (h == "::1" || h == "[::1]") return true;
  return false;
}

// NO_PROXY: comma-separated hosts, domains (a leading dot optional), IP
// addresses, optional ports, or "*" for everything.
bool exempt(const std::string& noProxy, const std::string& host, const std::string& port) {
  std::string h = asciiLower(host);
  // List entries are compared without brackets, so an IPv6 host loses its own here: "[::1]"
  // becomes "::1".
  if (!h.empty() && h.front() == '[') h = h.substr(1, h.size() - 2);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    std::string e = asciiLower(asciiTrim(std::string_view(noProxy).substr(start, end - start)));
    start = end + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    std::string ePort;
    auto colon = e.rfind(':');
    // Only a single colon separates a port: "example.com:8080" is split, while "fe80::1" has
    // several and stays whole as an address.
    if (colon != std::string::npos && e.find(':') == colon && e.front() != '[') {
      ePort = e.substr(colon + 1);
      e = e.substr(0, colon);
    }
    if (!e.empty() && e.front() == '[') e = e.substr(1, e.find(']') - 1);
    // An entry with a port exempts that port alone; envProxyFor has already put in 80 or 443 where
    // the URL had none.
    if (!ePort.empty() && ePort != port) continue;
    if (!e.empty() && e.front() == '.') e = e.substr(1);
    if (e.empty()) continue;
    if (h == e) return true;
    if (h.size() > e.size() && h.compare(h.size() - e.size(), e.size(), e) == 0 && h[h.size() - e.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

std::string regValueFromOutput(const std::string& output, const std::string& name) {
  try {
    // The name goes into the pattern unescaped, so it must hold no regex metacharacters. For
    // ProxyEnable, the line "ProxyEnable  REG_DWORD  0x1" yields "0x1".
    std::regex re(name + R"(\s+REG_\w+\s+(.*)$)", std::regex::ECMAScript | std::regex::multiline);
    std::smatch m;
    if (std::regex_search(output, m, re)) return std::string(asciiTrim(m[1].str()));
  } catch (const std::regex_error&) {
  }
  return "";
}

std::string regValue(const std::string& name) {
  platform::CommandResult r = platform::queryInternetSettings(name);
  // A command that did not start or that failed reads the same as a missing value, which
  // systemProxyFrom takes as no proxy.
  if (!r.started || r.exitCode != 0) return "";
  return regValueFromOutput(r.output, name);
}

std::optional<std::string> systemProxyFrom(const std::function<std::string(const std::string&)>& reg) {
  // The comparison is with the text form of the number, so an unreadable value also counts as
  // switched off.
  if (reg("ProxyEnable") != "0x1") return std::nullopt;
  std::string server = reg("ProxyServer");
  if (server.empty()) return std::nullopt;
  std::string chosen;
  if (server.find('=') == std::string::npos) {
    chosen = server;
  } else {
    size_t start = 0;
    while (start <= server.size()) {
      size_t end = server.find(';', start);
      if (end == std::string::npos) end = server.size();
      std::string entry = server.substr(start, end - start);
      start = end + 1;
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string proto = entry.substr(0, eq), addr = entry.substr(eq + 1);
      // The https entry wins wherever it stands, and http only fills an empty choice:
      // "http=a:80;https=b:443" gives "b:443" in either order. Entries for other protocols are
      // passed over.
      if (proto == "https") chosen = addr;
      else if (proto == "http" && chosen.empty()) chosen = addr;
    }
  }
  if (chosen.empty()) return std::nullopt;
  if (chosen.find("://") == std::string::npos) chosen = "http://" + chosen;
  URLParts p = parseURL(chosen);
  // Ignored like an environment value of the same kind.
  if (!p.ok || !spoken(p.scheme)) return std::nullopt;
  return chosen;
}

std::optional<std::string> systemProxy() { return systemProxyFrom(regValue); }

EnvProxy envProxyFromEnvironment(const std::function<std::string(const char*)>& get) {
  EnvProxy e;
  e.httpsProxy = get("HTTPS_PROXY");
  // The lower-case name is read only when the upper-case one is unset or empty.
  if (e.httpsProxy.empty()) e.httpsProxy = get("https_proxy");
  e.httpProxy = get("HTTP_PROXY");
  if (e.httpProxy.empty()) e.httpProxy = get("http_proxy");
  e.noProxy = get("NO_PROXY");
  if (e.noProxy.empty()) e.noProxy = get("no_proxy");
  // Under CGI, a client's Proxy header arrives as HTTP_PROXY, so envProxyFor ignores the http
  // variable when this is set.
  e.cgi = !get("REQUEST_METHOD").empty();
  return e;
}

ProxyChoice envProxyFor(const EnvProxy& env, const std::string& url) {
  ProxyChoice c;
  URLParts u = parseURL(url);
  if (!u.ok) return c;
  std::string port = u.port.empty() ? (u.scheme == "https" ? "443" : "80") : u.port;
  // Requests to this machine itself never go through the environment's proxy.
  if (isLoopbackOrLocalhost(u.host)) return c;
  if (exempt(env.noProxy, u.host, port)) return c;
  if (u.scheme == "https") c.proxy = proxyURLFromEnv(env.httpsProxy);
  else if (u.scheme == "http" && !env.cgi) c.proxy = proxyURLFromEnv(env.httpProxy);
  return c;
}

ProxyChoice proxyFunc(const std::string& url) {
  // The variables are read once, even with several threads calling, so later changes to the
  // environment have no effect; the netenv address is looked up on each call that needs it.
  static std::once_flag once;
  static EnvProxy env;
  std::call_once(once, [] { env = envProxyFromEnvironment(platform::getEnv); });
  ProxyChoice c = envProxyFor(env, url);
  if (c.proxy || !c.err.empty()) return c;
  c.proxy = netenv::systemProxyAddress();
  return c;
}

ProxyEndpoint proxyEndpoint(const std::string& proxyURL) {
  ProxyEndpoint e;
  URLParts p = parseURL(proxyURL);
  if (!p.ok) return e;
  e.ok = true;
  e.scheme = p.scheme;
  e.host = p.host;
  e.port = p.port;
  if (e.port.empty()) e.port = p.scheme == "https" ? "443" : p.scheme == "http" ? "80" : "1080";
  return e;
}

std::string proxyHostPart(const std::string& proxyURL) {
  auto s = proxyURL.find("://");
  std::string rest = s == std::string::npos ? proxyURL : proxyURL.substr(s + 3);
  auto at = rest.find('@');
  auto slash = rest.find_first_of("/?#");
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) rest = rest.substr(at + 1);
  slash = rest.find_first_of("/?#");
  return slash == std::string::npos ? rest : rest.substr(0, slash);
}

}  // namespace quorvel
