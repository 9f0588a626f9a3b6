// The pure readers of the line identification: AS numbers, trimming, query
// escaping, trace lines and the registry's record groups.
#include <gtest/gtest.h>

#include <string>

#include "line/address.h"
#include "line/ranges.h"
#include "line/text.h"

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

TEST(WhoisTest, FirstGroupNetnameAndDescrOnly) {
  json body = {{"data",
                {{"records",
                  {{{{"key", "netname"}, {"value", " NET-POOL "}},
                    {{"key", "inetnum"}, {"value", "192.0.2.0 - 192.0.2.255"}},
                    {{"key", "descr"}, {"value", "First description"}},
                    {{"key", "Descr"}, {"value", "wrong case"}},
                    {{"key", "descrx"}, {"value", "longer key"}},
                    {{"key", "netname "}, {"value", "padded key"}},
                    {{"key", "descr"}, {"value", "  "}},
                    {{"key", "descr"}, {"value", "Second description"}}},
                   {{{"key", "netname"}, {"value", "SECOND-GROUP"}}}}}}},
               {"messages", json::array()}};
  // The blank description still contributes, as an empty text.
  EXPECT_EQ(namesOf(body.dump()), "NET-POOL | First description |  | Second description");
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
    if (c.decodes) EXPECT_EQ(got, "") << c.name;
  }
}

}  // namespace
}  // namespace quorvel
