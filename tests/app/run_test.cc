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

TEST(LoadedLine, MediansInWholeMillisecondsOrFailed) {
  auto lat = [](bool ok, double median) {
    LatencyResult l;
    l.OK = ok;
    l.MedianMs = median;
    return l;
  };
  struct Case {
    LatencyResult loaded, idle;
    const char* line;
  } cases[] = {
      {lat(true, 85.2), lat(true, 20.6), "      latency under load: 85 ms (idle 21 ms)\n"},
      {lat(true, 1204.6), lat(true, 9.4), "      latency under load: 1205 ms (idle 9 ms)\n"},
      // An idle figure that stage 2 could not give is left out, not shown as 0.
      {lat(true, 40), lat(false, 0), "      latency under load: 40 ms\n"},
      // Fewer than 5 samples: the median of the record is not a figure.
      {lat(false, 0), lat(true, 20), "      latency under load: failed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(loadedLine(c.loaded, c.idle), c.line);
}

}  // namespace
}  // namespace quorvel
