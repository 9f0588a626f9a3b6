// The pure readers of the line identification: AS numbers, trimming, query
// escaping, trace lines, addresses and ranges, and the registry's record
// groups, on hand-made answers and on the recorded ones in fixtures/.
#include <gtest/gtest.h>

#include <string>

#include "line/address.h"
#include "line/netblock.h"
#include "line/ranges.h"
#include "line/text.h"
#include "platform/platform.h"
#include "quorvel_paths.h"

namespace quorvel {
namespace {

using nlohmann::json;

TEST(AsnNumberTest, EveryForm) {
  struct Case {
    const char* name;
    json value;
    int64_t want;
  };
  const Case cases[] = {
      {"integer", 8551, 8551},
      {"float truncated", 12.9, 12},
      {"negative float truncated towards zero", -12.9, -12},
      {"zero", 0, 0},
      {"huge float", 1e30, 0},
      {"AS prefix", "AS8551", 8551},
      {"lower-case prefix", "as8551", 8551},
      {"padded", "  AS8551\t", 8551},
      {"digits then a name", "8551 Bezeq International", 8551},
      {"blank after prefix", "AS 8551", 0},
      {"prefix alone", "AS", 0},
      {"N is not a digit", "ASN123", 0},
      {"single A", "A", 0},
      {"empty", "", 0},
      {"digits overflow", "99999999999999999999", 0},
      {"null", nullptr, 0},
      {"true", true, 0},
      {"object", json::object({{"asn", 1}}), 0},
      {"array", json::array({8551}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(asnNumber(c.value), c.want) << c.name;
}

TEST(AsnNumberTest, MissingMemberIsZero) { EXPECT_EQ(asnNumber(json()), 0); }

TEST(UnknownASTest, PrivateRangesAndTheWordUnknown) {
  struct Case {
    int64_t asn;
    const char* org;
    bool unknown;
  };
  const Case cases[] = {
      {8551, "Bezeq International", false}, {64511, "", false},          {64512, "", true},
      {65000, "Some Org", true},           {65534, "", true},           {65535, "", false},
      {4199999999LL, "", false},            {4200000000LL, "", true},    {4294967294LL, "", true},
      {4294967295LL, "", false},            {8551, "Unknown", true},     {8551, "UNKNOWN", true},
      {0, "unknown", true},                 {8551, "Unknown Ltd", false}, {8551, "Unknow", false},
      {0, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(unknownAS(c.asn, c.org), c.unknown) << c.asn << " " << c.org;
}

TEST(ReadGeoTest, UnknownAnswerKeepsAddressAndCountryOnly) {
  struct Case {
    const char* name;
    json answer;
    int64_t asn;
    const char* org;
    const char* country;
  };
  const Case cases[] = {
      {"documented unknown", {{"ip", "192.0.2.1"}, {"asn", 64512}, {"organization_name", "Unknown"}}, 0, "", ""},
      {"private AS with a country", {{"ip", "192.0.2.1"}, {"asn", 65001}, {"organization_name", "X"}, {"country_code", "IL"}},
       0, "", "IL"},
      {"public AS, organisation Unknown", {{"ip", "192.0.2.1"}, {"asn", 8551}, {"organization_name", " Unknown "}}, 0, "", ""},
      {"ordinary", {{"ip", "192.0.2.1"}, {"asn", 8551}, {"organization_name", "Bezeq"}, {"country_code", "IL"}}, 8551,
       "Bezeq", "IL"},
  };
  for (const auto& c : cases) {
    NetInfo n;
    EXPECT_TRUE(readGeo(c.answer, n)) << c.name;
    EXPECT_EQ(n.IP, "192.0.2.1") << c.name;
    EXPECT_EQ(n.ASN, c.asn) << c.name;
    EXPECT_EQ(n.Org, c.org) << c.name;
    EXPECT_EQ(n.Country, c.country) << c.name;
    EXPECT_EQ(n.Source, "geojs") << c.name;
  }
}

TEST(TrimSpaceTest, AsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trimSpace("\xC2\xA0\xE2\x80\x83name\xE3\x80\x80\xC2\x85"), "name");  // NBSP, em space, ideographic space, NEL
  EXPECT_EQ(trimSpace("   "), "");
  // A Hebrew letter's bytes must not be mistaken for white space.
  EXPECT_EQ(trimSpace(" \xD7\x90 "), "\xD7\x90");
}

TEST(QueryEscapeTest, AddressesAndReservedBytes) {
  EXPECT_EQ(queryEscape("192.0.2.10"), "192.0.2.10");
  EXPECT_EQ(queryEscape("2001:db8::1"), "2001%3Adb8%3A%3A1");
  EXPECT_EQ(queryEscape("a b&c=d/e"), "a+b%26c%3Dd%2Fe");
}

TEST(ApplyTraceTest, LastIpFirstLoc) {
  struct Case {
    const char* name;
    const char* text;
    const char* ip;
    const char* country;
    const char* source;
  };
  const Case cases[] = {
      {"ordinary", "fl=1\nip=2001:db8::1\nloc=IL\n", "2001:db8::1", "IL", "cloudflare"},
      {"last ip, first loc", "ip=10.0.0.1\nloc=IL\nip=10.0.0.2\nloc=US\n", "10.0.0.2", "IL", "cloudflare"},
      {"crlf and padding", "ip= 10.0.0.3 \r\nloc= DE\r\n", "10.0.0.3", "DE", "cloudflare"},
      {"empty loc does not block a later one", "loc=\nloc=FR\nip=1.1.1.1", "1.1.1.1", "FR", "cloudflare"},
      {"garbage", "\x01\x02\nip\nlo\n=ip=1\nIP=9.9.9.9\n\n", "", "", ""},
      {"empty", "", "", "", ""},
  };
  for (const auto& c : cases) {
    NetInfo n;
    applyTrace(c.text, n);
    EXPECT_EQ(n.IP, c.ip) << c.name;
    EXPECT_EQ(n.Country, c.country) << c.name;
    EXPECT_EQ(n.Source, c.source) << c.name;
  }
}

TEST(ApplyTraceTest, CountryAlreadyKnownStays) {
  NetInfo n;
  n.Country = "IL";
  applyTrace("ip=1.2.3.4\nloc=US\n", n);
  EXPECT_EQ(n.Country, "IL");
}

std::string namesOf(const std::string& body, std::string* err = nullptr) {
  WhoisAnswer a;
  std::string e = intoWhois(a)(body);
  if (err) *err = e;
  return e.empty() ? rangeNames(a) : "<error>";
}

TEST(WhoisTest, NetnameAndDescrInAnyCase) {
  json body = {{"data",
                {{"records",
                  {{{{"key", "netname"}, {"value", " NET-POOL "}},
                    {{"key", "inetnum"}, {"value", "192.0.2.0 - 192.0.2.255"}},
                    {{"key", "descr"}, {"value", "First description"}},
                    {{"key", "Descr"}, {"value", "other case"}},
                    {{"key", "descrx"}, {"value", "longer key"}},
                    {{"key", "netname "}, {"value", "padded key"}},
                    {{"key", "OrgName"}, {"value", "not with a descr"}},
                    {{"key", "descr"}, {"value", "  "}},
                    {{"key", "DESCR"}, {"value", "Second description"}}},
                   {{{"key", "netname"}, {"value", "SECOND-GROUP"}}}}}}},
               {"messages", json::array()}};
  // The blank description still contributes, as an empty text.
  EXPECT_EQ(namesOf(body.dump()), "NET-POOL | First description | other case |  | Second description");
}

TEST(WhoisTest, OrganisationDescribesABlockWithoutDescr) {
  json body = {{"data",
                {{"records",
                  {{{{"key", "NetRange"}, {"value", "192.0.2.0 - 192.0.2.255"}},
                    {{"key", "NetName"}, {"value", "DOC-NET"}},
                    {{"key", "Organization"}, {"value", "Documentation Org (DOC-1)"}},
                    {{"key", "orgname"}, {"value", "Documentation Org"}}}}}}}};
  EXPECT_EQ(namesOf(body.dump()), "DOC-NET | Documentation Org (DOC-1) | Documentation Org");
}

TEST(WhoisTest, AnswersWithoutNames) {
  struct Case {
    const char* name;
    const char* body;
    bool decodes;
  };
  const Case cases[] = {
      {"no records", R"({"data":{"records":[]}})", true},
      {"no data", R"({"status":"ok"})", true},
      {"null records", R"({"data":{"records":null}})", true},
      {"first group without names", R"({"data":{"records":[[{"key":"route","value":"x"}],[{"key":"netname","value":"N"}]]}})", true},
      {"not JSON", "<html>busy</html>", false},
      {"array at the top", R"([{"data":{}}])", false},
      {"data is text", R"({"data":"x"})", false},
      {"records is an object", R"({"data":{"records":{}}})", false},
      {"group is text", R"({"data":{"records":["netname"]}})", false},
      {"pair is a list", R"({"data":{"records":[[["netname","N"]]]}})", false},
      {"key is a number", R"({"data":{"records":[[{"key":1,"value":"N"}]]}})", false},
      {"value is a number", R"({"data":{"records":[[{"key":"netname","value":5}]]}})", false},
  };
  for (const auto& c : cases) {
    std::string err;
    std::string got = namesOf(c.body, &err);
    EXPECT_EQ(err.empty(), c.decodes) << c.name << ": " << err;
    if (c.decodes) {
      EXPECT_EQ(got, "") << c.name;
    }
  }
}

std::string fixture(const std::string& name) {
  std::string text;
  EXPECT_TRUE(platform::readFile(std::string(QUORVEL_SOURCE_DIR) + "/tests/line/fixtures/" + name, text)) << name;
  return text;
}

// The registry's recorded answers: the provider's own block is the
// narrowest one that holds the address, wherever it stands in the answer.
TEST(WhoisTest, RecordedAnswersNameTheAddressesOwnBlock) {
  struct Case {
    const char* file;
    const char* address;
    const char* names;
  };
  const Case cases[] = {
      {"ripestat/ripe-v4.json", "85.197.30.30",
       "NC-DIAL-IN-POOL | NetCologne dynamic IP Pool | Am Coloneum 9 | D-50829 Koeln"},
      // 24 groups, "Allocated to ARIN" first; the reallocation to the
      // provider (a /15 among a /8 and two /9s) fourth.
      {"ripestat/arin-v4.json", "18.194.27.178", "AMAZO-ZFRA | A100 ROW GmbH (RG-123)"},
      {"ripestat/arin-v4.json", "18.200.0.1", "AT-88-Z | Amazon Technologies Inc. (AT-88-Z)"},
      {"ripestat/arin-v4.json", "18.0.0.1", "NET18 | American Registry for Internet Numbers (ARIN)"},
      {"ripestat/ripe-v6.json", "2001:db8:1000:27::1f", "DOC-V6-CUSTOMER-POOL | Documentation IPv6 customer pool"},
      {"ripestat/ripe-v6.json", "2001:db8:2000::1", "DOC-V6-ALLOCATION"},
      // No block holds it, or it is no address: the first group, as before.
      {"ripestat/arin-v4.json", "198.51.100.1", "NET18 | American Registry for Internet Numbers (ARIN)"},
      {"ripestat/arin-v4.json", "", "NET18 | American Registry for Internet Numbers (ARIN)"},
      {"ripestat/ripe-v6.json", "85.197.30.30", "DOC-V6-ALLOCATION"},
  };
  for (const auto& c : cases) {
    WhoisAnswer a;
    ASSERT_EQ(intoWhois(a)(fixture(c.file)), "") << c.file;
    EXPECT_EQ(rangeNames(a, c.address), c.names) << c.file << " " << c.address;
  }
  WhoisAnswer arin;
  intoWhois(arin)(fixture("ripestat/arin-v4.json"));
  EXPECT_GE(arin.Records.size(), 20u);
}

TEST(NetBlockTest, Addresses) {
  struct Case {
    const char* text;
    bool ok;
    bool v6;
    uint64_t high;  // the upper 64 bits
    uint64_t low;   // the lower 64 bits
  };
  const Case cases[] = {
      {"192.0.2.1", true, false, 0, 0xC0000201},
      {"0.0.0.0", true, false, 0, 0},
      {"255.255.255.255", true, false, 0, 0xFFFFFFFF},
      {"::", true, true, 0, 0},
      {"::1", true, true, 0, 1},
      {"2001:db8::", true, true, 0x20010DB800000000ULL, 0},
      {"2001:DB8:0:0:1:0:0:1", true, true, 0x20010DB800000000ULL, 0x0001000000000001ULL},
      {"::ffff:192.0.2.1", true, true, 0, 0x0000FFFFC0000201ULL},
      {"1:2:3:4:5:6:7::", true, true, 0x0001000200030004ULL, 0x0005000600070000ULL},
      {"256.0.0.1", false, false, 0, 0},
      {"1.2.3", false, false, 0, 0},
      {"1.2.3.4.5", false, false, 0, 0},
      {"1.2.3.04x", false, false, 0, 0},
      {" 1.2.3.4", false, false, 0, 0},
      {"", false, false, 0, 0},
      {"1::2::3", false, false, 0, 0},
      {"1:2:3:4:5:6:7:8:9", false, false, 0, 0},
      {"1:2:3:4:5:6:7:8::", false, false, 0, 0},
      {"12345::", false, false, 0, 0},
      {"g::1", false, false, 0, 0},
      {"1.2.3.4::", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto ip = parseIP(c.text);
    ASSERT_EQ(ip.has_value(), c.ok) << c.text;
    if (!ip) continue;
    EXPECT_EQ(ip->v6, c.v6) << c.text;
    EXPECT_EQ(static_cast<uint64_t>(ip->value >> 64), c.high) << c.text;
    EXPECT_EQ(static_cast<uint64_t>(ip->value), c.low) << c.text;
  }
}

TEST(NetBlockTest, Ranges) {
  struct Case {
    const char* text;
    bool ok;
    const char* inside;
    const char* outside;
  };
  const Case cases[] = {
      {"192.0.2.0 - 192.0.2.255", true, "192.0.2.255", "192.0.3.0"},
      {"192.0.2.0-192.0.2.127", true, "192.0.2.0", "192.0.2.128"},
      {"18.194.0.0/15", true, "18.195.255.255", "18.196.0.0"},
      {"85.197.0.0/19", true, "85.197.30.30", "85.197.32.0"},
      {"0.0.0.0/0", true, "255.255.255.255", "::1"},
      {"8.8.4.0/24, 8.8.8.0/24", true, "8.8.6.1", "8.8.9.0"},
      {"2001:db8::/32", true, "2001:db8:ffff::1", "2001:db9::"},
      {"2600:1f00:: - 2600:1fff:ffff:ffff:ffff:ffff:ffff:ffff", true, "2600:1f18::1", "2600:2000::"},
      {"::/0", true, "ffff::", "1.2.3.4"},
      {"192.0.2.255 - 192.0.2.0", false, "", ""},
      {"192.0.2.0 - 2001:db8::", false, "", ""},
      {"192.0.2.0/33", false, "", ""},
      {"2001:db8::/129", false, "", ""},
      {"192.0.2.0/", false, "", ""},
      {"192.0.2.0", false, "", ""},
      {"8.8.8.0/24, 2001:db8::/32", false, "", ""},
      {"range", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = parseRange(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) continue;
    EXPECT_TRUE(r->contains(*parseIP(c.inside))) << c.text << " " << c.inside;
    EXPECT_FALSE(r->contains(*parseIP(c.outside))) << c.text << " " << c.outside;
  }
  EXPECT_EQ(parseRange("192.0.2.0/24")->width(), IPValue(255));
  EXPECT_EQ(parseRange("::/0")->width(), ~IPValue(0));
}

}  // namespace
}  // namespace quorvel
