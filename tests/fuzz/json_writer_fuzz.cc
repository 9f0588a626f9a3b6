// The record's JSON writer, round trip: a record whose texts hold any bytes
// and whose numbers are any doubles is written, read back by a standard JSON
// parser, and every text must come back as its cleaned form (each byte that
// does not begin valid UTF-8 read as U+FFFD) and every finite number as
// itself. The text is embedded raw in a <script> element, so it may hold no
// '<' and no raw line or paragraph separator.
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_target.h"
#include "result/json_writer.h"
#include "result/utf8.h"

namespace {

using quorvel::fuzz::Fields;

double number(Fields& in) {
  uint64_t bits = in.number(8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void checkText(const nlohmann::json& j, const char* key, const std::string& in) {
  FUZZ_CHECK(j.contains(key) && j[key].is_string());
  FUZZ_CHECK(j[key].get<std::string>() == quorvel::utf8Sanitize(in));
}

void checkNumber(const nlohmann::json& j, const char* key, double in) {
  FUZZ_CHECK(j.contains(key) && j[key].is_number());
  double back = j[key].get<double>();
  if (std::isfinite(in)) FUZZ_CHECK(back == in);
  else FUZZ_CHECK(back == 0);
}

}  // namespace

FUZZ_TARGET(json_writer) {
  Fields in(data, size);
  quorvel::Result r;
  r.Version = in.text();
  r.Mode = in.text();
  r.Started = in.text();
  r.DurationS = number(in);
  r.Env.OS = in.text();
  r.Env.Host = in.text();
  r.Env.Proxy = in.text();
  r.Env.Filter.Name = in.text();
  r.Env.Filter.Issuer = in.text();
  r.Net.IP = in.text();
  r.Net.Org = in.text();
  r.Net.Whois = in.text();
  r.Net.NetFreeISP = in.text();
  r.Net.ASN = static_cast<int64_t>(in.number(8));
  quorvel::SiteResult s;
  s.ID = in.text();
  s.Name = in.text();
  s.URL = in.text();
  s.Issuer = in.text();
  s.Err = in.text();
  s.TTFBms = number(in);
  s.Bytes = static_cast<int64_t>(in.number(8));
  r.Sites.push_back(s);
  r.Latency.Samples = std::vector<double>{number(in), number(in)};
  r.Bandwidth.Down.Mbps = number(in);
  r.Bandwidth.Down.Err = in.text();
  quorvel::DLResult d;
  d.Name = in.text();
  d.Err = in.rest();
  r.Downloads = std::vector<quorvel::DLResult>{d};

  std::string text = quorvel::toJSON(r);
  FUZZ_CHECK(text.find('<') == std::string::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA8") == std::string::npos && text.find("\xE2\x80\xA9") == std::string::npos);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!j.is_discarded() && j.is_object());

  checkText(j, "version", r.Version);
  checkText(j, "mode", r.Mode);
  checkText(j, "started", r.Started);
  checkNumber(j, "duration_s", r.DurationS);
  checkText(j["env"], "os", r.Env.OS);
  checkText(j["env"], "host", r.Env.Host);
  checkText(j["env"], "proxy", r.Env.Proxy);
  checkText(j["env"]["filter"], "name", r.Env.Filter.Name);
  checkText(j["env"]["filter"], "issuer", r.Env.Filter.Issuer);
  checkText(j["net"], "ip", r.Net.IP);
  checkText(j["net"], "org", r.Net.Org);
  checkText(j["net"], "whois", r.Net.Whois);
  checkText(j["net"], "netfree_isp", r.Net.NetFreeISP);
  FUZZ_CHECK(j["net"]["asn"].get<int64_t>() == r.Net.ASN);
  const auto& site = j["sites"][0];
  checkText(site, "id", s.ID);
  checkText(site, "name", s.Name);
  checkText(site, "url", s.URL);
  // Empty issuer and error are left out.
  if (s.Issuer.empty()) FUZZ_CHECK(!site.contains("issuer"));
  else checkText(site, "issuer", s.Issuer);
  if (s.Err.empty()) FUZZ_CHECK(!site.contains("err"));
  else checkText(site, "err", s.Err);
  checkNumber(site, "ttfb_ms", s.TTFBms);
  FUZZ_CHECK(site["bytes"].get<int64_t>() == s.Bytes);
  for (size_t i = 0; i < 2; ++i) {
    double in_ = (*r.Latency.Samples)[i], back = j["latency"]["samples"][i].get<double>();
    FUZZ_CHECK(std::isfinite(in_) ? back == in_ : back == 0);
  }
  checkNumber(j["bandwidth"]["down"], "mbps", r.Bandwidth.Down.Mbps);
  checkText(j["downloads"][0], "name", d.Name);
  if (!d.Err.empty()) checkText(j["downloads"][0], "err", d.Err);
  return 0;
}
