#include "line/address.h"

#include <chrono>
#include <cmath>
#include <string>

#include "line/getjson.h"
#include "line/services.h"
#include "line/trace.h"
#include "line/text.h"
#include "netaccess/http.h"
#include "result/ascii.h"

namespace quorvel {

namespace {

int64_t leadingNumber(const std::string& s) {
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    int d = c - '0';
    if (n > (INT64_MAX - d) / 10) return 0;  // too long to be an AS number
    n = n * 10 + d;
  }
  return n;
}

bool takePrimary(const Context& ctx, NetInfo& net) {
  nlohmann::json m;
  JSONResult r = getJSON(ctx, geoServiceBase() + "/v1/ip/geo.json", kAddressLookupTimeout, intoObject(m));
  if (!r.err.empty() || r.status != 200) return false;
  return readGeo(m, net);
}

void takeFallback(const Context& ctx, NetInfo& net) {
  nlohmann::json m;
  JSONResult r = getJSON(ctx, fallbackServiceBase() + "/", kAddressLookupTimeout, intoObject(m));
  if (!r.err.empty() || r.status != 200) return;
  readFallback(m, net);
}

void takeTrace(const Context& ctx, NetInfo& net) {
  if (auto body = fetchTrace(ctx, kAddressTraceTimeout, false)) applyTrace(*body, net);
}

}  // namespace

bool unknownAS(int64_t asn, std::string_view org) {
  if ((asn >= 64512 && asn <= 65534) || (asn >= 4200000000LL && asn <= 4294967294LL)) return true;
  return asciiEqualsNoCase(org, "unknown");
}

bool readGeo(const nlohmann::json& m, NetInfo& net) {
  std::string ip = textMember(m, "ip");
  if (ip.empty()) return false;
  net.IP = ip;
  net.ASN = asnNumber(m.contains("asn") ? m["asn"] : nlohmann::json());
  net.Org = textMember(m, "organization_name");
  net.Country = textMember(m, "country_code");
  net.Source = "geojs";
  // For an address its databases lack, the service names a private AS
  // number and the organisation "Unknown" instead of leaving them out; that
  // is no provider, and the fallback must be asked as if none were given.
  if (unknownAS(net.ASN, net.Org)) {
    net.ASN = 0;
    net.Org.clear();
  }
  return true;
}

bool readFallback(const nlohmann::json& m, NetInfo& net) {
  std::string ip = textMember(m, "ip");
  auto conn = m.find("connection");
  if (ip.empty() || conn == m.end() || !conn->is_object()) return false;
  net.IP = ip;
  net.ASN = asnNumber(conn->contains("asn") ? (*conn)["asn"] : nlohmann::json());
  net.Org = textMember(*conn, "isp");
  net.Country = textMember(m, "country_code");
  net.Source = kFallbackSourceName;
  if (net.Org.empty()) net.Org = textMember(*conn, "org");
  return true;
}

int64_t asnNumber(const nlohmann::json& v) {
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // Outside int64 a number is no AS number (and the conversion would be undefined).
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
    return static_cast<int64_t>(d);
  }
  if (!v.is_string()) return 0;
  std::string s = trimSpace(v.get_ref<const std::string&>());
  // Only the ASCII letters matter: the prefix test and the digits.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (s.size() >= 2 && s.compare(0, 2, "AS") == 0) s.erase(0, 2);
  return leadingNumber(s);
}

void applyTrace(std::string_view text, NetInfo& net) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.size() >= 3 && line.substr(0, 3) == "ip=") {
      net.IP = trimSpace(line.substr(3));
      net.Source = "cloudflare";
    } else if (line.size() >= 4 && line.substr(0, 4) == "loc=" && net.Country.empty()) {
      net.Country = trimSpace(line.substr(4));
    }
    start = end + 1;
  }
}

void addressChain(const Context& ctx, NetInfo& net) {
  takePrimary(ctx, net);
  if (net.ASN == 0) takeFallback(ctx, net);
  if (net.IP.empty()) takeTrace(ctx, net);
}

}  // namespace quorvel
