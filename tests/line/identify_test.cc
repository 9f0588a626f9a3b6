// The line identification against scripted services on loopback: the
// address chain, the ranges and reverse name, the account check, the JSON
// fetch's limits, and the deadlines that bound it all.
#include "line/identify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "line/account.h"
#include "line/address.h"
#include "line/getjson.h"
#include "line/ranges.h"
#include "line/services.h"
#include "netaccess/http.h"
#include "netaccess/netenv.h"
#include "netaccess/resolver.h"
#include "netaccess/tls.h"
#include "platform/platform.h"
#include "support/testnet.h"
#include "quorvel_paths.h"

namespace quorvel {
namespace {

using nlohmann::json;
using test::TestNet;

constexpr const char* kGeo = "/v1/ip/geo.json";
constexpr const char* kFallback = "/";
constexpr const char* kTrace = "/cdn-cgi/trace";
constexpr const char* kWhois = "/data/whois/data.json";
constexpr const char* kUser = "/user/0";
constexpr const char* kISP = "/api/geo/get-isp";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

json whoisWith(const std::string& netname, const std::string& descr = "") {
  json group = json::array({{{"key", "inetnum"}, {"value", "range"}}, {{"key", "netname"}, {"value", netname}}});
  if (!descr.empty()) group.push_back({{"key", "descr"}, {"value", descr}});
  return {{"data", {{"records", json::array({group, json::array({{{"key", "netname"}, {"value", "IGNORED"}}})})}}}};
}

class LineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once = [] {
      httpGlobalInit();
      resolverGlobalInit();
      // Every name the tests use is a loopback or qv.test name the test DNS knows.
      useDNSServers({{"127.0.0.1", TestNet::get().port("dns1")}});
      std::string pem;
      int count = 0;
      if (platform::readFile(TestNet::get().caFile(), pem)) netenv::setTrustedPool(tls::certificatePool(pem, count));
      return true;
    }();
    (void)once;
  }

  void SetUp() override {
    net().reset();
    std::string base = net().url("http", "");
    for (const char* v : {"QUORVEL_GEOJS_URL", "QUORVEL_IPINFO_URL", "QUORVEL_TRACE_URL", "QUORVEL_RIPESTAT_URL"})
      ::setenv(v, base.c_str(), 1);
    // The account endpoint answers nothing unless a test says otherwise; the
    // provider endpoint is the loopback server's (404 unless scripted).
    ::setenv("QUORVEL_NETFREE_URL", closedBase().c_str(), 1);
    ::setenv("QUORVEL_NETFREE_GEO_URL", base.c_str(), 1);
  }

  TestNet& net() { return TestNet::get(); }
  std::string closedBase() { return "http://127.0.0.1:" + std::to_string(net().port("closed")); }

  // Scripts one answer: a JSON body, or a text when body is a string.
  void answer(const char* path, int status, const json& body, json extra = json::object()) {
    json s = {{"path", path}, {"status", status}, {"body", body}};
    s.update(extra);
    net().script(s);
  }
  // Scripts one answer whose body is a recorded answer in tests/line/fixtures.
  void answerFile(const char* path, int status, const std::string& file, json headers = json::object()) {
    json s = {{"path", path}, {"status", status}, {"body_file", "line/fixtures/" + file}};
    if (!headers.empty()) s["headers"] = headers;
    net().script(s);
  }
  int requests(const json& stats, const char* path) {
    const json& r = stats["requests"];
    return r.contains(path) ? r[path].get<int>() : 0;
  }
  std::string lastURL(const json& stats, const char* path) {
    const json& r = stats["last_by_path"];
    return r.contains(path) ? r[path]["url"].get<std::string>() : "";
  }
  std::string lastHeader(const json& stats, const char* path, const std::string& name) {
    for (const auto& h : stats["last_by_path"][path]["headers"])
      if (h[0].get<std::string>() == name) return h[1].get<std::string>();
    return "";
  }
};

// ---- the address chain ----

TEST_F(LineTest, AddressChain) {
  struct Case {
    const char* name;
    json primary;   // {status, body}; null leaves the path unscripted (404)
    json fallback;  // same
    json trace;     // a trace text; null keeps the built-in one (ip=127.0.0.1, loc=IL)
    const char* ip;
    int64_t asn;
    const char* org;
    const char* country;
    const char* source;
    bool fallbackAsked;
    bool traceAsked;
  };
  const json v6trace = "fl=1\nip=2001:db8::1\nloc=IL\n";
  const json goodFallback = {
      {"ip", "5.6.7.8"}, {"connection", {{"asn", "AS1234"}, {"isp", " ISP Name "}, {"org", "Org"}}}, {"country_code", "DE"}};
  const Case cases[] = {
      {"primary taken, trimmed, numeric AS",
       {{"status", 200}, {"body", {{"ip", " 1.2.3.4 "}, {"asn", 8551}, {"organization_name", " Bezeq "}, {"country_code", "IL"}}}},
       nullptr, nullptr, "1.2.3.4", 8551, "Bezeq", "IL", "geojs", false, false},
      {"primary AS as text",
       {{"status", 200}, {"body", {{"ip", "1.2.3.4"}, {"asn", "AS12849"}, {"organization_name", "Hot"}, {"country_code", "IL"}}}},
       nullptr, nullptr, "1.2.3.4", 12849, "Hot", "IL", "geojs", false, false},
      {"fallback replaces a primary without AS",
       {{"status", 200}, {"body", {{"ip", "1.2.3.4"}, {"organization_name", "P"}, {"country_code", "IL"}}}},
       {{"status", 200}, {"body", goodFallback}}, nullptr, "5.6.7.8", 1234, "ISP Name", "DE", "ipwhois", true, false},
      {"fallback's empty isp gives way to its org",
       {{"status", 200}, {"body", {{"ip", "1.2.3.4"}, {"asn", ""}}}},
       {{"status", 200}, {"body", {{"ip", "5.6.7.8"}, {"connection", {{"asn", 1234}, {"isp", ""}, {"org", "Org Name"}}}}}},
       nullptr, "5.6.7.8", 1234, "Org Name", "", "ipwhois", true, false},
      {"fallback without connection is ignored, address too",
       {{"status", 200}, {"body", {{"ip", "1.2.3.4"}, {"asn", ""}, {"organization_name", "P"}, {"country_code", "IL"}}}},
       {{"status", 200}, {"body", {{"ip", "5.6.7.8"}, {"country_code", "DE"}}}}, nullptr, "1.2.3.4", 0, "P", "IL",
       "geojs", true, false},
      {"fallback whose connection is text is ignored",
       {{"status", 200}, {"body", {{"ip", "1.2.3.4"}, {"organization_name", "P"}}}},
       {{"status", 200}, {"body", {{"ip", "5.6.7.8"}, {"connection", "AS1234"}}}}, nullptr, "1.2.3.4", 0, "P", "",
       "geojs", true, false},
      {"failing fallback keeps the primary",
       {{"status", 200}, {"body", {{"ip", "1.2.3.4"}, {"organization_name", "P"}}}},
       {{"status", 500}, {"body", goodFallback}}, nullptr, "1.2.3.4", 0, "P", "", "geojs", true, false},
      {"primary 404 with a valid body is not taken",
       {{"status", 404}, {"body", {{"ip", "1.2.3.4"}, {"asn", 1}}}},
       {{"status", 200}, {"body", goodFallback}}, nullptr, "5.6.7.8", 1234, "ISP Name", "DE", "ipwhois", true, false},
      {"wrong types everywhere",
       {{"status", 200}, {"body", {{"ip", 5}, {"asn", json::array({1})}, {"organization_name", json::object()}}}},
       {{"status", 200}, {"body", {{"ip", "5.6.7.8"}, {"connection", {{"asn", true}, {"isp", 7}, {"org", nullptr}}}, {"country_code", 1}}}},
       nullptr, "5.6.7.8", 0, "", "", "ipwhois", true, false},
      {"answers that are not JSON objects fall through to the trace",
       {{"status", 200}, {"body", "<html>hello</html>"}}, {{"status", 200}, {"body", json::array({1, 2})}}, nullptr,
       "127.0.0.1", 0, "", "IL", "cloudflare", true, true},
      {"body over 64 KiB is cut and fails",
       {{"status", 200}, {"body", {{"ip", "1.2.3.4"}, {"asn", 1}, {"pad", std::string(70000, 'x')}}}}, nullptr,
       nullptr, "127.0.0.1", 0, "", "IL", "cloudflare", true, true},
      {"both services failing, the trace gives an IPv6 address", nullptr, nullptr, v6trace, "2001:db8::1", 0, "",
       "IL", "cloudflare", true, true},
      {"trace of garbage lines leaves everything empty", nullptr, nullptr, "\x01\x02garbage\n==\nip\n", "", 0, "", "",
       "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net().reset();
    if (!c.primary.is_null()) answer(kGeo, c.primary["status"], c.primary["body"]);
    if (!c.fallback.is_null()) answer(kFallback, c.fallback["status"], c.fallback["body"]);
    if (!c.trace.is_null()) answer(kTrace, 200, c.trace, {{"headers", {{"content-type", "text/plain"}}}});
    NetInfo n;
    addressChain(Context::background(), n);
    EXPECT_EQ(n.IP, c.ip);
    EXPECT_EQ(n.ASN, c.asn);
    EXPECT_EQ(n.Org, c.org);
    EXPECT_EQ(n.Country, c.country);
    EXPECT_EQ(n.Source, c.source);
    json st = net().stats();
    EXPECT_EQ(requests(st, kGeo), 1);
    EXPECT_EQ(requests(st, kFallback), c.fallbackAsked ? 1 : 0);
    EXPECT_EQ(requests(st, kTrace), c.traceAsked ? 1 : 0);
  }
}

// The services' recorded answers (tests/line/fixtures), served as they are.
TEST_F(LineTest, AddressChainOnRecordedAnswers) {
  struct Case {
    const char* name;
    const char* geo;       // a fixture, or nullptr: GeoJS answers 500
    const char* fallback;  // a fixture, or nullptr: unscripted (404)
    const char* trace;     // a fixture, or nullptr: the built-in trace
    const char* ip;
    int64_t asn;
    const char* org;
    const char* country;
    const char* source;
    bool fallbackAsked;
    bool traceAsked;
  };
  const char* v6 = "2001:db8:1000:27::1f";
  const Case cases[] = {
      {"GeoJS known", "geojs/known-v4.json", "ipwhois/success-v4.json", nullptr, "85.197.30.30", 8422,
       "NetCologne GmbH", "DE", "geojs", false, false},
      {"GeoJS IPv6", "geojs/known-v6.json", nullptr, nullptr, v6, 8422, "NetCologne GmbH", "DE", "geojs", false, false},
      {"GeoJS unknown, the fallback names the provider", "geojs/unknown.json", "ipwhois/success-v4.json", nullptr,
       "85.197.30.30", 8422, "NetCologne GmbH", "DE", "ipwhois", true, false},
      {"GeoJS unknown, the fallback refuses: the address alone", "geojs/unknown.json", "ipwhois/failure.json", nullptr,
       "85.197.30.30", 0, "", "", "geojs", true, false},
      {"GeoJS down, the fallback over IPv6", nullptr, "ipwhois/success-v6.json", nullptr, v6, 8422, "NetCologne GmbH",
       "DE", "ipwhois", true, false},
      {"GeoJS down, the fallback refuses, the IPv4 trace", nullptr, "ipwhois/failure.json", "trace/v4.txt",
       "85.197.30.30", 0, "", "DE", "cloudflare", true, true},
      {"GeoJS down, the fallback refuses, the IPv6 trace", nullptr, "ipwhois/failure.json", "trace/v6.txt", v6, 0, "",
       "DE", "cloudflare", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net().reset();
    if (c.geo) answerFile(kGeo, 200, c.geo); else answer(kGeo, 500, {{"error", "down"}});
    if (c.fallback) answerFile(kFallback, 200, c.fallback);
    if (c.trace) answerFile(kTrace, 200, c.trace, {{"content-type", "text/plain"}});
    NetInfo n;
    addressChain(Context::background(), n);
    EXPECT_EQ(n.IP, c.ip);
    EXPECT_EQ(n.ASN, c.asn);
    EXPECT_EQ(n.Org, c.org);
    EXPECT_EQ(n.Country, c.country);
    EXPECT_EQ(n.Source, c.source);
    json st = net().stats();
    EXPECT_EQ(requests(st, kFallback), c.fallbackAsked ? 1 : 0);
    EXPECT_EQ(requests(st, kTrace), c.traceAsked ? 1 : 0);
  }
}

TEST_F(LineTest, UnknownGeoJSAnswerGetsTheProviderFromTheFallback) {
  answerFile(kGeo, 200, "geojs/unknown.json");
  answerFile(kFallback, 200, "ipwhois/success-v4.json");
  answerFile(kWhois, 200, "ripestat/ripe-v4.json");
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_EQ(n.IP, "85.197.30.30");
  EXPECT_EQ(n.ASN, 8422);
  EXPECT_EQ(n.Org, "NetCologne GmbH");
  EXPECT_EQ(n.Country, "DE");
  EXPECT_EQ(n.Source, "ipwhois");
  EXPECT_EQ(n.Whois, "NC-DIAL-IN-POOL | NetCologne dynamic IP Pool | Am Coloneum 9 | D-50829 Koeln");
  EXPECT_EQ(lastURL(net().stats(), kWhois), "/data/whois/data.json?resource=85.197.30.30");
}

TEST_F(LineTest, ArinManagedAnswerNamesTheProvidersOwnBlock) {
  answerFile(kGeo, 200, "geojs/vpn-exit.json");
  answerFile(kWhois, 200, "ripestat/arin-v4.json");
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_EQ(n.IP, "18.194.27.178");
  EXPECT_EQ(n.ASN, 16509);
  EXPECT_EQ(n.Whois, "AMAZO-ZFRA | A100 ROW GmbH (RG-123)");
}

TEST_F(LineTest, IPv6LineOnRecordedAnswers) {
  answerFile(kGeo, 200, "geojs/known-v6.json");
  answerFile(kTrace, 200, "trace/v4.txt", {{"content-type", "text/plain"}});
  net().script({{"path", kWhois},
                {"responses", json::array({{{"status", 200}, {"body_file", "line/fixtures/ripestat/ripe-v4.json"}},
                                           {{"status", 200}, {"body_file", "line/fixtures/ripestat/ripe-v6.json"}}})}});
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_EQ(n.IP, "2001:db8:1000:27::1f");
  EXPECT_EQ(n.IP4, "85.197.30.30");
  EXPECT_EQ(n.Whois,
            "NC-DIAL-IN-POOL | NetCologne dynamic IP Pool | Am Coloneum 9 | D-50829 Koeln || "
            "DOC-V6-CUSTOMER-POOL | Documentation IPv6 customer pool");
}

// Inside the filtering service the record carries the provider the service
// reports, beside the line's own identification.
TEST_F(LineTest, InsideTheFilteringServiceTheRecordNamesItsProvider) {
  ::setenv("QUORVEL_NETFREE_URL", net().url("http", "").c_str(), 1);
  answerFile(kGeo, 200, "geojs/known-v4.json");
  answerFile(kUser, 200, "netfree/user-inside.json");
  answerFile(kISP, 200, "netfree/get-isp.json");
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_TRUE(n.NetFree);
  EXPECT_EQ(n.NetFreeISP, "Telzar 019 International Telecommunications Services LTD");
  EXPECT_EQ(n.ASN, 8422);
}

// ---- the JSON fetch ----

TEST_F(LineTest, GetJSONAsksForJSONWithGzipAndDecodesIt) {
  answer("/j", 200, "", {{"body_base64", "H4sIAAAAAAACA6tWyixQslKy1ANDJR2lxOI8IN8x2MzE1MBAqRYARlUstyAAAAA="},
                         {"headers", {{"content-encoding", "gzip"}}}});
  json m;
  JSONResult r = getJSON(Context::background(), net().url("http", "/j"), std::chrono::seconds(5), intoObject(m));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(m["ip"], "9.9.9.9");
  json st = net().stats();
  EXPECT_EQ(lastHeader(st, "/j", "Accept"), "application/json");
  EXPECT_NE(lastHeader(st, "/j", "Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(LineTest, GetJSONCapsTheBodyAt64KiB) {
  // {"p":"xxx..."} of exactly the cap decodes; one byte more is cut and fails.
  for (size_t size : {kJSONBodyCap, kJSONBodyCap + 1}) {
    net().reset();
    answer("/j", 200, json{{"p", std::string(size - 8, 'x')}});
    json m;
    JSONResult r = getJSON(Context::background(), net().url("http", "/j"), std::chrono::seconds(5), intoObject(m));
    EXPECT_EQ(r.status, 200) << size;
    EXPECT_EQ(r.err.empty(), size == kJSONBodyCap) << size << ": " << r.err;
  }
}

TEST_F(LineTest, GetJSONFailures) {
  struct Case {
    const char* name;
    std::string url;
    int status;
  };
  answer("/text", 200, "not json at all");
  answer("/list", 200, json::array({json::object()}));
  const Case cases[] = {
      {"not JSON", net().url("http", "/text"), 200},
      {"not an object", net().url("http", "/list"), 200},
      {"refused", closedBase() + "/x", 0},
      {"unknown name", "http://nx.qv.test:" + std::to_string(net().port("http")) + "/x", 0},
      {"bad URL", "::not a url::", 0},
  };
  for (const auto& c : cases) {
    json m = "untouched";
    JSONResult r = getJSON(Context::background(), c.url, std::chrono::seconds(5), intoObject(m));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.err, "") << c.name;
    EXPECT_EQ(m, "untouched") << c.name;
  }
  // Without a target the status is all there is.
  JSONResult r = getJSON(Context::background(), net().url("http", "/text"), std::chrono::seconds(5));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.err, "");
}

TEST_F(LineTest, GetJSONKeepsItsOwnDeadline) {
  auto start = Clock::now();
  JSONResult r = getJSON(Context::background(), net().url("http", "/hang"), std::chrono::milliseconds(300));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err, "");
  EXPECT_GE(secondsSince(start), 0.25);
  EXPECT_LT(secondsSince(start), 2.0);
}

// ---- ranges and reverse name ----

TEST_F(LineTest, IPv4LineAsksTheRegistryOnceAndNamesTheAddress) {
  answer(kGeo, 200, {{"ip", "198.51.100.7"}, {"asn", 8551}, {"organization_name", "Doc"}, {"country_code", "IL"}});
  answer(kWhois, 200, whoisWith("DOC-NET", " Documentation customers "));
  // Two names: the first one of the answer is the line's name.
  net().setDns({{"name", "7.100.51.198.in-addr.arpa"}, {"ptr", {"line7.ftth.qv.test.", "alias7.qv.test."}}});
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_EQ(n.IP, "198.51.100.7");
  EXPECT_EQ(n.IP4, "");
  EXPECT_EQ(n.Whois, "DOC-NET | Documentation customers");
  EXPECT_EQ(n.PTR, "line7.ftth.qv.test");  // served with its trailing dot
  json st = net().stats();
  EXPECT_EQ(requests(st, kTrace), 0);
  EXPECT_EQ(requests(st, kWhois), 1);
  EXPECT_EQ(lastURL(st, kWhois), "/data/whois/data.json?resource=198.51.100.7");
  EXPECT_EQ(lastHeader(st, kWhois, "Accept"), "application/json");
}

TEST_F(LineTest, IPv6LineLearnsItsIPv4AddressAndAsksTheRegistryTwiceInOrder) {
  struct Case {
    const char* name;
    json firstWhois;
    const char* whois;
  };
  const Case cases[] = {
      {"both registry calls answer", {{"status", 200}, {"body", whoisWith("V4NET", "v4 desc")}}, "V4NET | v4 desc || V6NET"},
      {"the IPv4 call fails", {{"status", 500}, {"body", whoisWith("V4NET")}}, "V6NET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net().reset();
    answer(kGeo, 200, {{"ip", "2001:db8::10"}, {"asn", "8551"}, {"organization_name", "Six"}, {"country_code", "IL"}});
    // The last "ip=" line without a colon is the IPv4 address.
    answer(kTrace, 200, "ip=2001:db8::99\nip=192.0.2.7\nip=2001:db8::5\nloc=IL\n");
    net().script({{"path", kWhois},
                  {"responses", json::array({c.firstWhois, {{"status", 200}, {"body", whoisWith("V6NET")}}})}});
    net().setDns({{"name", "7.2.0.192.in-addr.arpa"}, {"ptr", "v4host.qv.test."}});
    NetInfo n;
    identifyLine(Context::background(), n);
    EXPECT_EQ(n.IP, "2001:db8::10");
    EXPECT_EQ(n.IP4, "192.0.2.7");
    EXPECT_EQ(n.ASN, 8551);
    EXPECT_EQ(n.Whois, c.whois);
    EXPECT_EQ(n.PTR, "v4host.qv.test");
    json st = net().stats();
    EXPECT_EQ(requests(st, kTrace), 1);
    EXPECT_EQ(requests(st, kWhois), 2);
    EXPECT_EQ(lastURL(st, kWhois), "/data/whois/data.json?resource=2001%3Adb8%3A%3A10");
    // Only the IPv4 address is looked up in reverse.
    json dns = net().dnsLog();  // items() must not outlive the value it walks
    for (auto& [name, count] : dns["servers"]["dns1"]["names"].items())
      EXPECT_EQ(name.find("ip6.arpa"), std::string::npos) << name;
  }
}

TEST_F(LineTest, IPv6LineWithoutIPv4UsesTheIPv6Address) {
  ::setenv("QUORVEL_TRACE_URL", closedBase().c_str(), 1);
  answer(kGeo, 200, {{"ip", "::1"}, {"asn", 1}});
  answer(kWhois, 200, whoisWith("SIX-NET"));
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_EQ(n.IP4, "");
  EXPECT_EQ(n.Whois, "SIX-NET");
  EXPECT_EQ(n.PTR, "host6.qv.test");
  json st = net().stats();
  EXPECT_EQ(requests(st, kWhois), 1);
  EXPECT_EQ(lastURL(st, kWhois), "/data/whois/data.json?resource=%3A%3A1");
}

TEST_F(LineTest, IPv4TraceDialsIPv4Only) {
  if (net().info()["h2_v6"].is_null()) GTEST_SKIP() << "no ::1 on this machine";
  answer(kTrace, 200, "ip=192.0.2.9\n");
  // v6.qv.test has only an IPv6 address: the server there answers an
  // ordinary call, but an IPv4-only dial has nowhere to go.
  std::string v6only = net().url("h2_v6", "", "v6.qv.test");
  ASSERT_EQ(getJSON(Context::background(), v6only + "cdn-cgi/trace", std::chrono::seconds(3)).status, 200);
  ::setenv("QUORVEL_TRACE_URL", v6only.c_str(), 1);
  EXPECT_EQ(publicIPv4(Context::background()), "");
  ::setenv("QUORVEL_TRACE_URL", net().url("http", "", "v4.qv.test").c_str(), 1);
  EXPECT_EQ(publicIPv4(Context::background()), "192.0.2.9");
}

TEST_F(LineTest, WhoisRangeNeedsStatus200AndRecords) {
  struct Case {
    const char* name;
    int status;
    json body;
    const char* want;
  };
  const Case cases[] = {
      {"ok", 200, whoisWith("NET", "d"), "NET | d"},
      {"other status", 404, whoisWith("NET"), ""},
      {"no records", 200, {{"data", {{"records", json::array()}}}}, ""},
      {"not JSON", 200, "<html>", ""},
      {"wrong shape", 200, {{"data", {{"records", "NET"}}}}, ""},
  };
  for (const auto& c : cases) {
    net().reset();
    answer(kWhois, c.status, c.body);
    EXPECT_EQ(whoisRange(Context::background(), "192.0.2.1"), c.want) << c.name;
  }
}

TEST_F(LineTest, WhoisReadsUpTo512KiB) {
  // The recorded ARIN answer padded with contact groups to exactly the cap
  // still names the block; one byte more is cut and names nothing.
  std::string recorded;
  ASSERT_TRUE(platform::readFile(std::string(QUORVEL_SOURCE_DIR) + "/tests/line/fixtures/ripestat/arin-v4.json", recorded));
  json body = json::parse(recorded);
  json group = json::array({{{"key", "OrgTechHandle"}, {"value", "X"}}, {{"key", "Comment"}, {"value", std::string(900, 'c')}}});
  size_t groups = (kWhoisBodyCap - 2000 - body.dump().size()) / (group.dump().size() + 1);
  for (size_t i = 0; i < groups; ++i) body["data"]["records"].push_back(group);
  for (size_t size : {kWhoisBodyCap, kWhoisBodyCap + 1}) {
    json padded = body;
    padded["pad"] = "";
    padded["pad"] = std::string(size - padded.dump().size(), 'p');
    ASSERT_EQ(padded.dump().size(), size);
    net().reset();
    answer(kWhois, 200, padded.dump());
    EXPECT_EQ(whoisRange(Context::background(), "18.194.27.178"),
              size == kWhoisBodyCap ? "AMAZO-ZFRA | A100 ROW GmbH (RG-123)" : "")
        << size;
  }
}

TEST_F(LineTest, WithoutAnAddressNothingFollows) {
  ::setenv("QUORVEL_TRACE_URL", closedBase().c_str(), 1);
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_EQ(n.IP, "");
  EXPECT_EQ(n.IP4, "");
  EXPECT_EQ(n.Whois, "");
  EXPECT_EQ(n.PTR, "");
  EXPECT_EQ(requests(net().stats(), kWhois), 0);
  EXPECT_TRUE(net().dnsLog()["servers"]["dns1"]["names"].empty());
}

TEST_F(LineTest, ReverseLookupThatNeverAnswersEndsAtItsDeadline) {
  answer(kGeo, 200, {{"ip", "198.51.100.8"}, {"asn", 1}});
  net().setDns({{"name", "8.100.51.198.in-addr.arpa"}, {"drop", true}});
  auto start = Clock::now();
  NetInfo n;
  identifyLine(Context::background(), n);
  EXPECT_EQ(n.IP, "198.51.100.8");
  EXPECT_EQ(n.PTR, "");
  EXPECT_GE(secondsSince(start), 2.8);
  EXPECT_LT(secondsSince(start), 6.0);
}

// ---- the account ----

// Only the service's own reply, status 200 with a JSON object, marks the
// line: a captive portal, a resolver's page for unknown names or an error
// page answers too, and must not.
TEST_F(LineTest, AccountEndpoint) {
  struct Case {
    const char* name;
    json script;  // null: the name does not resolve
    bool netfree;
    const char* isp;
  };
  const json html = {{"content-type", "text/html"}};
  const Case cases[] = {
      {"403 with an HTML page", {{"status", 403}, {"body", "<html>forbidden</html>"}, {"headers", html}}, false, ""},
      {"200 with a portal's HTML page", {{"status", 200}, {"body", "<html>sign in</html>"}, {"headers", html}}, false,
       ""},
      {"404 with a JSON object", {{"status", 404}, {"body", {{"isp", "X"}}}}, false, ""},
      // Exactly 200: another success status is some other server's answer.
      {"201 with a JSON object", {{"status", 201}, {"body", {{"isNetFree", true}, {"isp", "X"}}}}, false, ""},
      {"203 with a JSON object", {{"status", 203}, {"body", {{"isNetFree", true}, {"isp", "X"}}}}, false, ""},
      {"500 with a JSON object", {{"status", 500}, {"body", {{"error", "down"}}}}, false, ""},
      {"padded isp", {{"status", 200}, {"body", {{"isp", "  Bezeq International  "}, {"id", 0}}}}, true,
       "Bezeq International"},
      {"numeric isp", {{"status", 200}, {"body", {{"isp", 42}}}}, true, ""},
      {"object without isp", {{"status", 200}, {"body", json::object()}}, true, ""},
      {"list instead of object", {{"status", 200}, {"body", json::array({{{"isp", "X"}}})}}, false, ""},
      {"the service says the user is outside", {{"status", 200}, {"body", {{"isNetFree", false}, {"isp", "X"}}}}, false, ""},
      {"isNetFree that is no boolean says nothing", {{"status", 200}, {"body", {{"isNetFree", 0}, {"isp", "X"}}}}, true,
       "X"},
      {"name does not resolve", nullptr, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net().reset();
    std::string host = c.script.is_null() ? "nx.qv.test" : "localhost";
    ::setenv("QUORVEL_NETFREE_URL", net().url("http", "", host).c_str(), 1);
    if (!c.script.is_null()) {
      json s = c.script;
      s["path"] = kUser;
      net().script(s);
    }
    NetInfo n;
    accountCheck(Context::background(), n);
    EXPECT_EQ(n.NetFree, c.netfree);
    EXPECT_EQ(n.NetFreeISP, c.isp);
    if (!c.script.is_null()) {
      EXPECT_EQ(requests(net().stats(), kUser), 1);
    }
  }
}

TEST_F(LineTest, AccountEndpointBuiltInIsTheServicesOwnHost) {
  ::unsetenv("QUORVEL_NETFREE_URL");
  ::unsetenv("QUORVEL_NETFREE_GEO_URL");
  EXPECT_EQ(accountServiceBase(), "https://api.internal.netfree.link");
  EXPECT_EQ(accountISPServiceBase(), "https://netfree.link");
  ::setenv("QUORVEL_NETFREE_URL", "http://127.0.0.1:9/", 1);
  ::setenv("QUORVEL_NETFREE_GEO_URL", "http://127.0.0.1:10//", 1);
  EXPECT_EQ(accountServiceBase(), "http://127.0.0.1:9");
  EXPECT_EQ(accountISPServiceBase(), "http://127.0.0.1:10");
}

// The service's recorded answers: the user endpoint carries no provider,
// the provider endpoint does, and "isNetFree" false is not the service.
TEST_F(LineTest, AccountOnRecordedAnswers) {
  struct Case {
    const char* name;
    int userStatus;
    const char* userFile;
    json ispScript;  // {status, body_file | body}; null leaves it unscripted (404)
    bool netfree;
    const char* isp;
    bool ispAsked;
  };
  const json recordedISP = {{"status", 200}, {"body_file", "line/fixtures/netfree/get-isp.json"}};
  const char* telzar = "Telzar 019 International Telecommunications Services LTD";
  const Case cases[] = {
      {"inside, provider known", 200, "netfree/user-inside.json", recordedISP, true, telzar, true},
      {"inside, answer without the flag", 200, "netfree/user-without-flag.json", recordedISP, true, telzar, true},
      {"outside, the service says so", 200, "netfree/user-outside.json", recordedISP, false, "", false},
      {"outside, the host's own 404 page", 404, "netfree/user-outside-404.txt", recordedISP, false, "", false},
      {"inside, provider endpoint failing", 200, "netfree/user-inside.json", {{"status", 502}, {"body", {{"isp", "X"}}}},
       true, "", true},
      {"inside, provider endpoint answers 201", 200, "netfree/user-inside.json",
       {{"status", 201}, {"body", {{"isp", "X"}}}}, true, "", true},
      {"inside, provider endpoint sends a portal page", 200, "netfree/user-inside.json",
       {{"status", 200}, {"body", "<html>isp</html>"}, {"headers", {{"content-type", "text/html"}}}}, true, "", true},
      {"inside, provider endpoint unscripted", 200, "netfree/user-inside.json", nullptr, true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net().reset();
    ::setenv("QUORVEL_NETFREE_URL", net().url("http", "").c_str(), 1);
    answerFile(kUser, c.userStatus, c.userFile);
    if (!c.ispScript.is_null()) {
      json s = c.ispScript;
      s["path"] = kISP;
      net().script(s);
    }
    NetInfo n;
    accountCheck(Context::background(), n);
    EXPECT_EQ(n.NetFree, c.netfree);
    EXPECT_EQ(n.NetFreeISP, c.isp);
    json st = net().stats();
    EXPECT_EQ(requests(st, kUser), 1);
    EXPECT_EQ(requests(st, kISP), c.ispAsked ? 1 : 0);
  }
}

// Where the user endpoint names a provider itself, it stands in for a
// provider endpoint that gives none, and yields to one that does.
TEST_F(LineTest, AccountProviderEndpointWinsOverTheUserEndpointsOwnIsp) {
  for (bool providerAnswers : {true, false}) {
    SCOPED_TRACE(providerAnswers);
    net().reset();
    ::setenv("QUORVEL_NETFREE_URL", net().url("http", "").c_str(), 1);
    answer(kUser, 200, {{"isNetFree", true}, {"isp", " From User "}});
    if (providerAnswers) answer(kISP, 200, {{"isp", " From Provider "}});
    NetInfo n;
    accountCheck(Context::background(), n);
    EXPECT_TRUE(n.NetFree);
    EXPECT_EQ(n.NetFreeISP, providerAnswers ? "From Provider" : "From User");
  }
}

// A proxy answers for names it cannot reach; that answer must not pass for
// the filtering service's own.
TEST_F(LineTest, AccountEndpointIsAskedDirectlyNotThroughTheSystemProxy) {
  netenv::setSystemProxyAddress("http://127.0.0.1:" + std::to_string(net().port("proxy")));
  ::setenv("QUORVEL_NETFREE_URL", net().url("http", "", "nx.qv.test").c_str(), 1);
  NetInfo n;
  accountCheck(Context::background(), n);
  EXPECT_FALSE(n.NetFree);
  EXPECT_EQ(net().stats()["proxy"].size(), 0u);

  // Inside the service, the provider endpoint too: a name the proxy would
  // answer for gets no answer at all.
  net().reset();
  ::setenv("QUORVEL_NETFREE_URL", net().url("http", "", "v4.qv.test").c_str(), 1);
  ::setenv("QUORVEL_NETFREE_GEO_URL", net().url("http", "", "nx.qv.test").c_str(), 1);
  answerFile(kUser, 200, "netfree/user-inside.json");
  answerFile(kISP, 200, "netfree/get-isp.json");
  NetInfo inside;
  accountCheck(Context::background(), inside);
  netenv::setSystemProxyAddress(std::nullopt);
  EXPECT_TRUE(inside.NetFree);
  EXPECT_EQ(inside.NetFreeISP, "");
  json st = net().stats();
  EXPECT_EQ(st["proxy"].size(), 0u);
  EXPECT_EQ(requests(st, kUser), 1);
  EXPECT_EQ(requests(st, kISP), 0);
}

// ---- the whole identification under its deadlines ----

TEST_F(LineTest, ServicesThatNeverAnswerEndAtTheirOwnDeadlines) {
  for (const char* path : {kGeo, kFallback, kTrace, kUser}) answer(path, 200, "", {{"hang", true}});
  ::setenv("QUORVEL_NETFREE_URL", net().url("http", "").c_str(), 1);
  auto start = Clock::now();
  NetInfo n;
  identifyLine(Context::background(), n);
  double took = secondsSince(start);
  // 5 s primary, 5 s fallback, 4 s trace, one after another; the account's 3 s beside them.
  EXPECT_GE(took, 13.8);
  EXPECT_LT(took, 18.0);
  EXPECT_EQ(n.IP, "");
  EXPECT_EQ(n.Source, "");
  EXPECT_FALSE(n.NetFree);
  json st = net().stats();
  for (const char* path : {kGeo, kFallback, kTrace, kUser}) EXPECT_EQ(requests(st, path), 1) << path;
}

TEST_F(LineTest, CancelledCallerEndsEverythingAtOnce) {
  for (const char* path : {kGeo, kFallback, kTrace, kUser}) answer(path, 200, "", {{"hang", true}});
  ::setenv("QUORVEL_NETFREE_URL", net().url("http", "").c_str(), 1);
  Context ctx = Context::background().withTimeout(std::chrono::milliseconds(500));
  auto start = Clock::now();
  NetInfo n;
  identifyLine(ctx, n);
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_EQ(n.IP, "");
}

}  // namespace
}  // namespace quorvel
