/*
 * Runs Zone.Identifier texts, held here as plain strings, through the parser and separately checks
 * which zone numbers count as the internet. The first test feeds zoneIdentifierZone a table that
 * varies line ends, encoding, spacing and section order, and expects a number or nothing. The
 * second calls isInternetZone on bare numbers, so its result does not depend on the parsing.
 */
#include "platform/file_origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel::platform {
namespace {

// Writes the byte order mark FF FE, then each character's byte followed by a zero, so "Z" becomes
// 5A 00. This holds for ASCII only.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(ZoneIdentifier, TextGivesItsZone) {
  struct Case {
    std::string text;
    std::optional<int> zone;
  } cases[] = {
      {"[ZoneTransfer]\r\nZoneId=0\r\n", 0},
      {"[ZoneTransfer]\r\nZoneId=1\r\n", 1},
      {"[ZoneTransfer]\nZoneId=2\n", 2},
      {"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.test/page\r\nHostUrl=https://example.test/"
       "targets.json\r\n",
       3},
      {"[ZoneTransfer]\r\nReferrerUrl=https://example.test/\r\nHostUrl=about:internet\r\nZoneId=4\r\n", 4},
      // What browsers write has no line feed after its last line.
      {"[ZoneTransfer]\r\nZoneId=3", 3},
      {"\xEF\xBB\xBF[ZoneTransfer]\r\nZoneId=3\r\n", 3},
      {utf16le("[ZoneTransfer]\r\nZoneId=3\r\n"), 3},
      {"  [zonetransfer]  \r\n  zoneid = 3 \r\n", 3},
      {"; a comment\r\n[Other]\r\nZoneId=0\r\n[ZoneTransfer]\r\nZoneId=3\r\n", 3},
      {"[ZoneTransfer]\r\nZoneId=3\r\nZoneId=0\r\n", 3},
      // No zone named, or one that is not a number.
      {"", std::nullopt},
      {"[ZoneTransfer]\r\n", std::nullopt},
      {"[ZoneTransfer]\r\nHostUrl=https://example.test/\r\n", std::nullopt},
      {"ZoneId=3\r\n", std::nullopt},
      {"[Other]\r\nZoneId=3\r\n", std::nullopt},
      {"[ZoneTransfer]\r\nZoneId=\r\n", std::nullopt},
      {"[ZoneTransfer]\r\nZoneId=three\r\n", std::nullopt},
      {"[ZoneTransfer]\r\nZoneId=-3\r\n", std::nullopt},
      {"[ZoneTransfer]\r\nZoneId=3x\r\n", std::nullopt},
      {"[ZoneTransfer]\r\nZoneId=99999999999999999999\r\n", std::nullopt},
      {"[ZoneTransfer\r\nZoneId=3\r\n", std::nullopt},
      {"[ZoneTransfer]\r\nZoneIdentifier=3\r\n", std::nullopt},
  };
  // An empty optional never equals 0, so a text without a zone cannot pass for zone 0.
  for (const auto& c : cases) EXPECT_EQ(zoneIdentifierZone(c.text), c.zone) << c.text;
}

TEST(ZoneIdentifier, OnlyInternetAndRestrictedZonesAreFromOutside) {
  // 5 and 1000 rule out a plain "3 or more" comparison.
  for (int zone : {0, 1, 2, 5, 1000}) EXPECT_FALSE(isInternetZone(zone)) << zone;
  for (int zone : {3, 4}) EXPECT_TRUE(isInternetZone(zone)) << zone;
}

}  // namespace
}  // namespace quorvel::platform
