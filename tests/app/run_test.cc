#include "app/run.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Bar, CellsFollowIntegerDivision) {
  EXPECT_EQ(bar(10, 67), "[###.....................]");
  EXPECT_EQ(bar(0, 67), "[........................]");
  EXPECT_EQ(bar(67, 67), "[########################]");
  EXPECT_EQ(bar(1, 2), "[############............]");
  EXPECT_EQ(bar(2, 3), "[################........]");
}

TEST(AsciiOnly, KeepsPrintableAsciiAndTrims) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Bezeq International", "Bezeq International"},
      {"בזק", ""},
      {"רימון - Rimon CA", "- Rimon CA"},
      {"  a\tb\nc  ", "abc"},
      {"x\xFF\xFEy", "xy"},
      {"~!", "~!"},
  };
  for (const auto& c : cases) EXPECT_EQ(asciiOnly(c.in), c.out) << c.in;
}

TEST(BWLine, RateOrFailure) {
  BWResult ok;
  ok.OK = true;
  ok.Mbps = 100.21;
  EXPECT_EQ(bwLine(ok), "      100.2 Mbps\n");
  BWResult failed;
  failed.Err = "no data";
  EXPECT_EQ(bwLine(failed), "      failed (no data)\n");
  EXPECT_EQ(bwLine(BWResult{}), "      failed ()\n");
}

}  // namespace
}  // namespace quorvel
