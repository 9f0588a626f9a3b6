// The history of earlier tests, on both systems: kept files, the newest 20,
// entries that cannot be read, and what a later page is given of them.
#include "app/history.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/report_files.h"
#include "platform/platform.h"
#include "result/json_writer.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A record with a value in every member that names the person or the place.
Result identifiedRecord(const std::string& started) {
  Result r;
  r.Version = "1.3.0";
  r.Mode = "exe";
  r.Started = started;
  r.DurationS = 81.3;
  r.Env.OS = "windows/amd64";
  r.Env.Host = "DESKTOP-COHEN";
  r.Env.Proxy = "proxy.home.example:3128";
  r.Env.Filter = {true, "רימון", "Rimon CA"};
  r.Net.IP = "2001:db8::77";
  r.Net.IP4 = "192.0.2.77";
  r.Net.ASN = 1680;
  r.Net.Org = "Provider & Sons";
  r.Net.Country = "IL";
  r.Net.PTR = "77.2.0.192.dyn.provider.example";
  r.Net.Whois = "IL-HOME-1 || IL-HOME-6";
  r.Net.Local = "wifi";
  r.Net.NetFree = true;
  r.Net.NetFreeISP = "ISP of the family";
  r.Net.Carrier = "";
  r.Net.Source = "geojs";
  SiteResult s;
  s.ID = "gov";
  s.Name = "</script><!-- אתר";
  s.OK = true;
  s.Status = 200;
  s.DNSms = 12.3;
  s.TTFBms = 0.1;
  s.TotalMs = 1e-7;
  s.Bytes = 9007199254740993;  // above 2^53: must stay an integer
  s.Err = "a\xE2\x80\xA8" "b\x01";
  r.Sites.push_back(s);
  r.Latency.OK = true;
  r.Latency.Samples = std::vector<double>{12, 12.5, 0.30000000000000004, 5e-324};
  r.Latency.MedianMs = 12.25;
  r.Bandwidth.Down = {true, 1e21, 123, 4, "https://down.example/", ""};
  r.Bandwidth.Up = {false, 0, 0, 3, "", "no endpoint"};
  return r;
}

// The record's text with the identifying members taken out by hand.
std::string withoutIdentifying(std::string text) {
  for (const char* member : {"\"host\":\"DESKTOP-COHEN\",", "\"proxy\":\"proxy.home.example:3128\",",
                             "\"ip\":\"2001:db8::77\",", "\"ip4\":\"192.0.2.77\",",
                             "\"ptr\":\"77.2.0.192.dyn.provider.example\",", "\"whois\":\"IL-HOME-1 || IL-HOME-6\",",
                             "\"netfree_isp\":\"ISP of the family\","}) {
    auto at = text.find(member);
    EXPECT_NE(at, std::string::npos) << member;
    if (at != std::string::npos) text.erase(at, std::string(member).size());
  }
  return text;
}

constexpr const char* kIdentifyingValues[] = {"DESKTOP-COHEN", "proxy.home.example", "2001:db8::77", "192.0.2.77",
                                              "dyn.provider.example", "IL-HOME", "ISP of the family"};

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hebrew and a space, as in a user's folder on Windows.
    std::string unique = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root = platform::joinPath(platform::tempDir(), "היסטוריה qv-" + unique);
    std::error_code ec;
    fs::remove_all(u8(root), ec);
    ASSERT_TRUE(platform::makeDirs(root));
    dir = platform::joinPath(root, "state/quorvel");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(u8(root), ec);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names = platform::listFiles(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
  void put(const std::string& name, const std::string& text) {
    std::string err;
    ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(dir, name), text, err)) << err;
  }
  std::string root, dir;
  const std::time_t t0 = 1740917109;  // 2025-03-02T12:05:09Z
};

TEST_F(HistoryTest, EntryNamesSortByTimeInUTC) {
  EXPECT_EQ(historyEntryName(t0, 0), "20250302-120509-00.json");
  EXPECT_EQ(historyEntryName(t0 + 86400 * 300 + 3600 * 11 + 50, 7), "20251227-230559-07.json");
  EXPECT_EQ(historyEntryName(0, 99), "19700101-000000-99.json");
}

TEST_F(HistoryTest, KeepsTheNewestTwentyAndReadsThemBackOldestFirst) {
  EXPECT_TRUE(readHistory(dir).empty()) << "no folder yet";
  // 23 runs, the last three within one second.
  for (int i = 0; i < 23; ++i) {
    std::time_t start = t0 + std::min(i, 20) * 600;
    std::string json = toJSON(identifiedRecord("run-" + std::to_string(i)));
    ASSERT_TRUE(addToHistory(dir, start, json)) << i;
    std::string back;
    ASSERT_TRUE(platform::readFile(platform::joinPath(dir, entries().back()), back));
    EXPECT_EQ(back, json) << "kept as written, byte for byte";
  }
  auto names = entries();
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names.front(), historyEntryName(t0 + 3 * 600, 0));
  EXPECT_EQ(names.back(), historyEntryName(t0 + 20 * 600, 2));
  auto records = readHistory(dir);
  ASSERT_EQ(records.size(), 20u);
  for (size_t i = 0; i < records.size(); ++i) {
    auto rec = nlohmann::ordered_json::parse(records[i]);
    EXPECT_EQ(rec["started"], "run-" + std::to_string(i + 3));
  }
}

TEST_F(HistoryTest, NumbersTextsAndKeyOrderSurviveAndOnlyTheIdentifyingMembersGo) {
  std::string json = toJSON(identifiedRecord("2025-03-02T14:05:09+02:00"));
  auto anon = anonymousRecord(json);
  ASSERT_TRUE(anon);
  EXPECT_EQ(*anon, withoutIdentifying(json));
  for (const char* v : kIdentifyingValues) EXPECT_EQ(anon->find(v), std::string::npos) << v;
  // Still the record writer's escapes and number forms.
  for (const char* kept : {"\\u003c/script\\u003e\\u003c!-- אתר", "a\\u2028b\\u0001", "\"bytes\":9007199254740993",
                           "\"mbps\":1e+21", "\"total_ms\":1e-7", "0.30000000000000004,5e-324]", "\"median_ms\":12.25",
                           "\"downloads\":null"})
    EXPECT_NE(anon->find(kept), std::string::npos) << kept;
  // What is not a record of this program is not shown.
  for (const char* bad : {"", "{", "[]", "{\"version\":\"1.3.0\"}", "{\"started\":5}", "null", "{\"started\":\"x\"} x"})
    EXPECT_FALSE(anonymousRecord(bad)) << bad;
}

TEST_F(HistoryTest, UnreadableAndCorruptEntriesArePassedOver) {
  std::string good1 = toJSON(identifiedRecord("good-1"));
  std::string good2 = toJSON(identifiedRecord("good-2"));
  ASSERT_TRUE(platform::makeDirs(dir));
  put(historyEntryName(t0, 0), good1);
  put(historyEntryName(t0 + 1, 0), good1.substr(0, good1.size() / 2));  // cut short
  put(historyEntryName(t0 + 2, 0), "\xEF\xBB\xBF garbage");
  put(historyEntryName(t0 + 3, 0), std::string(400'000, '[') + std::string(400'000, ']'));
  // A record but for its size: entries are read with a bound.
  put(historyEntryName(t0 + 4, 0), good2 + std::string(kHistoryEntryMaxBytes, ' '));
  put(historyEntryName(t0 + 5, 0), "");
  put(historyEntryName(t0 + 6, 0), "{\"started\":\"deep\",\"x\":" + std::string(40, '[') + std::string(40, ']') + "}");
  put(historyEntryName(t0 + 7, 0), "{\"started\":\"bad utf-8 \xC0\xAF\"}");
  ASSERT_TRUE(platform::makeDirs(platform::joinPath(dir, historyEntryName(t0 + 8, 0))));  // a folder
  put(historyEntryName(t0 + 9, 0), good2);
  // Not entries: other names in the folder.
  put("notes.json", good1);
  put(".quorvel-12345.tmp", good1);
  put("20250302-120509-00.json.bak", good1);

  auto records = readHistory(dir);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], withoutIdentifying(good1));
  EXPECT_EQ(records[1], withoutIdentifying(good2));

  // Adding keeps working over such a folder and leaves the foreign files alone.
  ASSERT_TRUE(addToHistory(dir, t0 + 10, good2));
  auto after = platform::listFiles(dir);
  for (const char* other : {"notes.json", ".quorvel-12345.tmp", "20250302-120509-00.json.bak"})
    EXPECT_NE(std::find(after.begin(), after.end(), other), after.end()) << other;
  EXPECT_EQ(readHistory(dir).size(), 3u);
}

TEST_F(HistoryTest, AFileInThePlaceOfTheFolderIsNoHistory) {
  std::string err;
  std::string blocker = platform::joinPath(root, "state");
  ASSERT_TRUE(platform::writeFileAtomic(blocker, "x", err)) << err;
  EXPECT_FALSE(addToHistory(dir, t0, "{}"));
  EXPECT_TRUE(readHistory(dir).empty());
  EXPECT_FALSE(addToHistory("", t0, "{}"));
  EXPECT_TRUE(readHistory("").empty());
}

TEST(FillTemplate, BothPlacesAreFoundInTheTemplateOnly) {
  const std::string element = "<script type=\"application/json\" id=\"qv-history\">__HISTORY_JSON__</script>";
  const std::string tmpl = "<!doctype html><script>/* __HISTORY_JSON__ */</script>" + element +
                           "<script>var RESULT = \"__RESULT_JSON__\";</script>";
  // Texts put in that hold the other's placeholder stay as they are.
  std::string json = "{\"a\":\"" + element + " __HISTORY_JSON__\"}";
  std::string history = "[{\"\\\"__RESULT_JSON__\\\"\":1,\"\"__RESULT_JSON__\"\":2}]";
  EXPECT_EQ(fillTemplate(tmpl, json, history),
            "<!doctype html><script>/* __HISTORY_JSON__ */</script>"
            "<script type=\"application/json\" id=\"qv-history\">" + history + "</script>"
            "<script>var RESULT = " + json + ";</script>");
  EXPECT_EQ(fillTemplate(tmpl, "{}"), "<!doctype html><script>/* __HISTORY_JSON__ */</script>"
                                      "<script type=\"application/json\" id=\"qv-history\">[]</script>"
                                      "<script>var RESULT = {};</script>");
  // A template without the element (an older page) gets no history.
  EXPECT_EQ(fillTemplate("<p>\"__RESULT_JSON__\" __HISTORY_JSON__</p>", "{}", "[1]"), "<p>{} __HISTORY_JSON__</p>");
  // The program's own template has the element once, before the record.
  std::string own(reportTemplate());
  EXPECT_EQ(count(own, element), 1u);
  EXPECT_LT(own.find(element), own.find("\"__RESULT_JSON__\""));
}

// Two runs through the end of a run: the second page holds the first record,
// stripped, and a run without a history folder keeps and shows nothing.
TEST_F(HistoryTest, ALaterPageShowsTheEarlierRunsWithoutWhoAndWhere) {
  std::string prog = platform::joinPath(root, "prog");
  ASSERT_TRUE(platform::makeDirs(prog));
  auto quiet = [](int) {};
  auto noOpen = [](const std::string&) {};
  auto page = [&](std::time_t start) {
    std::string text;
    EXPECT_TRUE(platform::readFile(platform::joinPath(prog, reportBaseName(start) + ".html"), text));
    return text;
  };
  auto historyOf = [](const std::string& p) {
    const std::string open = "<script type=\"application/json\" id=\"qv-history\">";
    auto at = p.find(open);
    if (at == std::string::npos) return std::string("missing");
    at += open.size();
    return p.substr(at, p.find("</script>", at) - at);
  };
  ReportOptions opts{"", false, true, dir};

  Result first = identifiedRecord("first");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(finishRun(first, t0, prog, opts, quiet, noOpen), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Report saved: " + platform::joinPath(prog, reportBaseName(t0) + ".html") + "\n");
  EXPECT_EQ(historyOf(page(t0)), "[]");
  EXPECT_EQ(platform::listFiles(dir).size(), 1u);

  Result second = identifiedRecord("second");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(finishRun(second, t0 + 600, prog, opts, quiet, noOpen), 0);
  ::testing::internal::GetCapturedStdout();
  std::string p2 = page(t0 + 600);
  EXPECT_EQ(historyOf(p2), "[" + withoutIdentifying(toJSON(first)) + "]");
  // The current run is shown whole, once; the earlier one without who and where.
  EXPECT_EQ(count(p2, toJSON(second)), 1u);
  std::string shown = historyOf(p2);
  for (const char* v : kIdentifyingValues) EXPECT_EQ(shown.find(v), std::string::npos) << v;
  for (const char* key :
       {"\"ip\":", "\"ip4\":", "\"ptr\":", "\"host\":", "\"whois\":", "\"netfree_isp\":", "\"proxy\":"})
    EXPECT_EQ(shown.find(key), std::string::npos) << key;
  EXPECT_EQ(count(p2, "</script>"), count(std::string(reportTemplate()), "</script>"));

  // Without a history folder: nothing kept, nothing shown.
  ReportOptions none{"", false, true, ""};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(finishRun(identifiedRecord("third"), t0 + 1200, prog, none, quiet, noOpen), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(historyOf(page(t0 + 1200)), "[]");
  EXPECT_EQ(platform::listFiles(dir).size(), 2u);
}

}  // namespace
}  // namespace quorvel
