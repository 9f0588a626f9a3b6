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
  ok.Mbps = 100.25;  // as the page shows it, not printf's half to even
  EXPECT_EQ(bwLine(ok), "      100.3 Mbps\n");
  BWResult failed;
  failed.Err = "no data";
  EXPECT_EQ(bwLine(failed), "      failed (no data)\n");
  EXPECT_EQ(bwLine(BWResult{}), "      failed ()\n");
}

TEST(LoadedLine, MediansInWholeMillisecondsOrFailedWithWhy) {
  auto way = [](bool ok, double median, std::string err = "") {
    LoadedWay l;
    l.OK = ok;
    l.MedianMs = median;
    l.Err = std::move(err);
    return l;
  };
  auto idle = [](bool ok, double median) {
    LatencyResult l;
    l.OK = ok;
    l.MedianMs = median;
    return l;
  };
  struct Case {
    LoadedWay loaded;
    LatencyResult idle;
    const char* line;
  } cases[] = {
      {way(true, 85.2), idle(true, 20.6), "      latency under load: 85 ms (idle 21 ms)\n"},
      {way(true, 1204.6), idle(true, 9.4), "      latency under load: 1205 ms (idle 9 ms)\n"},
      // Halves away from zero, as the record and the page round (printf
      // alone would print 84 and 20).
      {way(true, 84.5), idle(true, 20.5), "      latency under load: 85 ms (idle 21 ms)\n"},
      {way(true, 2000), idle(true, 20), "      latency under load: 2000 ms (idle 20 ms)\n"},
      // An idle figure that stage 2 could not give is left out, not shown as 0.
      {way(true, 40), idle(false, 0), "      latency under load: 40 ms\n"},
      {way(false, 0, "no load"), idle(true, 20), "      latency under load: failed (no load)\n"},
      {way(false, 0, "endpoint closes connections"), idle(true, 20),
       "      latency under load: failed (endpoint closes connections)\n"},
      {way(false, 0), idle(true, 20), "      latency under load: failed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(loadedLine(c.loaded, c.idle), c.line);
}

TEST(WholeNumber, HalvesAwayFromZeroLikeTheRecord) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{84.5, "85"}, {84.4, "84"}, {85.5, "86"}, {0.5, "1"}, {2.5, "3"}, {-2.5, "-3"}, {1204.6, "1205"}};
  for (const auto& c : cases) EXPECT_EQ(wholeNumber(c.v), c.want) << c.v;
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
