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

// The id's column is 10 characters wide whatever script the id is written in;
// a longer id is not cut and pushes the rest of its line along.
TEST(DownloadLine, IdPaddedToTenCharacters) {
  auto line = [](std::string id, bool ok, bool blocked, std::string err = "") {
    DLResult d;
    d.ID = std::move(id);
    d.OK = ok;
    d.Blocked = blocked;
    d.Mbps = 72.494;
    d.TTFBms = 180.04;
    d.Err = std::move(err);
    return downloadLine(d);
  };
  EXPECT_EQ(line("nvidia", true, false), "      nvidia        72.5 Mbps  (first byte 180 ms)\n");
  EXPECT_EQ(line("מראה", true, false), "      מראה          72.5 Mbps  (first byte 180 ms)\n");
  EXPECT_EQ(line("מראה", false, true), "      מראה       blocked by filter\n");
  EXPECT_EQ(line("ilmirror", false, false, "http 404"), "      ilmirror   failed (http 404)\n");
  EXPECT_EQ(line("", false, false), "                 failed ()\n");
  EXPECT_EQ(line("abcdefghijk", false, true), "      abcdefghijk blocked by filter\n");
  // Blocked wins over OK, as the counts line has it.
  EXPECT_EQ(line("zoom", true, true), "      zoom       blocked by filter\n");
}

}  // namespace
}  // namespace quorvel
