// The history of earlier tests, on both systems: kept files, the newest 20 by
// the start time inside them, entries that cannot be read, and the projection
// a later page is given of them.
#include "app/history.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/report_files.h"
#include "platform/platform.h"
#include "result/json_writer.h"
#include "quorvel_paths.h"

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
  TcpResults tcp;
  tcp.Down.Streams = 4;
  tcp.Down.RttMs = 31.5;
  tcp.Up.Streams = 3;
  tcp.Up.RttMs = 812.25;
  tcp.Up.RetransPct = 1.07;
  tcp.Up.Counted = "acked";
  r.Tcp = tcp;
  return r;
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
    std::vector<std::string> names;
    for (auto& n : platform::listFiles(dir))
      if (isHistoryEntryName(n)) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
  }
  void put(const std::string& name, const std::string& text) {
    std::string err;
    ASSERT_TRUE(platform::makeDirs(dir));
    ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(dir, name), text, err)) << err;
  }
  // The "started" of each run read back, oldest first.
  std::vector<std::string> startedOf(const std::vector<std::string>& runs) const {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(nlohmann::ordered_json::parse(r)["started"]);
    return out;
  }
  std::string root, dir;
  const std::time_t t0 = 1740917109;  // 2025-03-02T12:05:09Z
  const std::time_t now = t0 + 86400;
};

// "2025-03-02T14:05:09+02:00" plus minutes, as the record writes it.
std::string startedAt(std::time_t t) {
  std::time_t local = t + 7200;
  std::string name = historyEntryName(local, 0);
  return name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2) + "T" + name.substr(9, 2) + ":" +
         name.substr(11, 2) + ":" + name.substr(13, 2) + "+02:00";
}

TEST_F(HistoryTest, EntryNamesAreTimesInUTCThatExist) {
  EXPECT_EQ(historyEntryName(t0, 0), "20250302-120509-00.json");
  EXPECT_EQ(historyEntryName(t0 + 86400 * 300 + 3600 * 11 + 50, 7), "20251227-230559-07.json");
  EXPECT_EQ(historyEntryName(0, 99), "19700101-000000-99.json");
  for (const char* good : {"20250302-120509-00.json", "20240229-235959-99.json", "19700101-000000-00.json"})
    EXPECT_TRUE(isHistoryEntryName(good)) << good;
  for (const char* bad : {"20250302-250509-00.json", "20250302-126009-00.json", "20250302-120560-00.json",
                          "20251302-120509-00.json", "20250230-120509-00.json", "20250229-120509-00.json",
                          "20250300-120509-00.json", "2025030-2120509-00.json", "20250302-120509-0x.json",
                          "20250302-120509-00.jsonx", "20250302_120509-00.json", "line.key", ""})
    EXPECT_FALSE(isHistoryEntryName(bad)) << bad;
}

TEST_F(HistoryTest, StartTimesAreReadWithTheirOffset) {
  struct Case {
    const char* text;
    std::optional<std::time_t> want;
  } cases[] = {
      {"2025-03-02T14:05:09+02:00", t0},
      {"2025-03-02T12:05:09Z", t0},
      {"2025-03-02t12:05:09z", t0},
      {"2025-03-02 07:05:09-05:00", t0},
      {"2025-03-02T14:05:09.750+02:00", t0},
      {"2025-03-02T14:05+02:00", t0 - 9},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2025-03-02T14:05:09", std::nullopt},
      {"2025-03-02T25:05:09+02:00", std::nullopt},
      {"2025-03-02T24:00:00Z", std::nullopt},
      {"2025-02-30T10:00:00Z", std::nullopt},
      {"2025-13-01T10:00:00Z", std::nullopt},
      {"2025-03-02T14:05:09+24:00", std::nullopt},
      {"2025-03-02T14:05:09.+02:00", std::nullopt},
      {"2025-03-02T14:05:9+02:00", std::nullopt},
      {"2025-3-02T14:05:09+02:00", std::nullopt},
      {"x2025-03-02T14:05:09Z", std::nullopt},
      {"2025-03-02T14:05:09Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(startedTime(c.text), c.want) << c.text;
}

TEST_F(HistoryTest, KeepsTheNewestTwentyByTheStartTimeInsideAndReadsThemBackOldestFirst) {
  EXPECT_TRUE(readHistory(dir, now, "").empty()) << "no folder yet";
  // 23 runs, the last three within one second; the file names say nothing
  // of the order (each run's clock named its file differently).
  for (int i = 0; i < 23; ++i) {
    std::time_t start = t0 + std::min(i, 20) * 600;
    std::string json = toJSON(identifiedRecord(startedAt(start)));
    ASSERT_TRUE(addToHistory(dir, t0 + 86400 * ((i * 7) % 23) - 86400 * 30, json, now)) << i;
  }
  ASSERT_EQ(entries().size(), 20u);
  auto runs = readHistory(dir, now, "");
  ASSERT_EQ(runs.size(), 20u);
  std::vector<std::string> want;
  for (int i = 3; i < 23; ++i) want.push_back(startedAt(t0 + std::min(i, 20) * 600));
  EXPECT_EQ(startedOf(runs), want);
}

// The newest 20 only, also when a folder holds more (a removal that failed,
// copied files): a page must not grow with the folder.
TEST_F(HistoryTest, ReadsOnlyTheNewestTwentyOfAFullerFolder) {
  for (int i = 0; i < 23; ++i) put(historyEntryName(t0 + i, 0), toJSON(identifiedRecord(startedAt(t0 + 60 * i))));
  auto runs = readHistory(dir, now, "");
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(startedOf(runs).front(), startedAt(t0 + 60 * 3));
  EXPECT_EQ(startedOf(runs).back(), startedAt(t0 + 60 * 22));
}

// A clock that was once far ahead wrote entries dated in the future: they
// must not outrank every later run and have each new record rotated away.
TEST_F(HistoryTest, EntriesDatedInTheFutureCountAsTheOldest) {
  const std::time_t future = now + 86400 * 365;
  for (int i = 0; i < 20; ++i)
    put(historyEntryName(future + i, 0), toJSON(identifiedRecord(startedAt(future + 60 * i))));
  std::string mine = toJSON(identifiedRecord(startedAt(now - 60)));
  ASSERT_TRUE(addToHistory(dir, now - 60, mine, now));
  auto names = entries();
  EXPECT_EQ(names.size(), 20u);
  EXPECT_NE(std::find(names.begin(), names.end(), historyEntryName(now - 60, 0)), names.end())
      << "the new run's record was rotated away";
  auto runs = startedOf(readHistory(dir, now, ""));
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(runs.back(), startedAt(now - 60)) << "the run of now is the newest";
}

TEST_F(HistoryTest, AnEntryWithAnImpossibleNameIsNoEntry) {
  std::string rec = toJSON(identifiedRecord(startedAt(t0)));
  put("20250302-250509-00.json", rec);
  put("20250230-120509-00.json", rec);
  EXPECT_TRUE(readHistory(dir, now, "").empty());
  put(historyEntryName(t0, 0), rec);
  EXPECT_EQ(readHistory(dir, now, "").size(), 1u);
}

// Two runs in the same second: the name is claimed by the create itself, so
// neither can take the other's or write over it.
TEST_F(HistoryTest, TwoRunsInTheSameSecondBothKeepTheirRecord) {
  ASSERT_TRUE(platform::makeDirs(dir));
  constexpr int kTrials = 30;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::time_t start = t0 + trial;
    std::string a = toJSON(identifiedRecord(startedAt(start) + "")), b = a;
    a.insert(a.size() - 1, ",\"who\":\"a\"");
    b.insert(b.size() - 1, ",\"who\":\"b\"");
    std::atomic<int> ready{0};
    bool okA = false, okB = false;
    auto run = [&](const std::string& json, bool& ok) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      ok = addToHistory(dir, start, json, now);
    };
    std::thread ta(run, std::cref(a), std::ref(okA)), tb(run, std::cref(b), std::ref(okB));
    ta.join();
    tb.join();
    ASSERT_TRUE(okA && okB) << trial;
    std::set<std::string> texts;
    for (int seq = 0; seq < 2; ++seq) {
      std::string text;
      if (platform::readFile(platform::joinPath(dir, historyEntryName(start, seq)), text)) texts.insert(text);
    }
    ASSERT_EQ(texts, (std::set<std::string>{a, b})) << "trial " << trial;
  }
}

// Entries whose record cannot be read take no part in order or rotation,
// and go once a month old.
TEST_F(HistoryTest, UnreadableAndCorruptEntriesArePassedOverAndGoWhenAMonthOld) {
  std::string good1 = toJSON(identifiedRecord(startedAt(t0)));
  std::string good2 = toJSON(identifiedRecord(startedAt(t0 + 600)));
  put(historyEntryName(t0, 0), good1);
  put(historyEntryName(t0 + 1, 0), good1.substr(0, good1.size() / 2));  // cut short
  put(historyEntryName(t0 + 2, 0), "\xEF\xBB\xBF garbage");
  put(historyEntryName(t0 + 3, 0), std::string(400'000, '[') + std::string(400'000, ']'));
  // A record but for its size: entries are read with a bound.
  put(historyEntryName(t0 + 4, 0), good2 + std::string(kHistoryEntryMaxBytes, ' '));
  put(historyEntryName(t0 + 5, 0), "");
  put(historyEntryName(t0 + 6, 0), "{\"version\":\"1.3.0\",\"started\":\"2025-03-02T12:05:09Z\",\"x\":" +
                                       std::string(40, '[') + std::string(40, ']') + "}");
  put(historyEntryName(t0 + 7, 0), "{\"version\":\"1.3.0\",\"started\":\"bad utf-8 \xC0\xAF\"}");
  // A start time and nothing else is no run (it would be drawn as one scoring 0).
  put(historyEntryName(t0 + 8, 0), "{\"started\":\"2025-03-02T12:05:09Z\"}");
  put(historyEntryName(t0 + 9, 0), "{\"version\":\"\",\"started\":\"2025-03-02T12:05:09Z\"}");
  put(historyEntryName(t0 + 10, 0), "{\"version\":\"1.3.0\",\"started\":\"2025-02-30T12:05:09Z\"}");
  ASSERT_TRUE(platform::makeDirs(platform::joinPath(dir, historyEntryName(t0 + 11, 0))));  // a folder
  put(historyEntryName(t0 + 12, 0), good2);
  // Not entries: other names in the folder.
  for (const char* other : {"notes.json", ".quorvel-12345.tmp", "20250302-120509-00.json.bak"}) put(other, good1);

  EXPECT_EQ(startedOf(readHistory(dir, now, "")), (std::vector<std::string>{startedAt(t0), startedAt(t0 + 600)}));

  // Twenty more runs: the unreadable entries stay out of the count, so the
  // two good ones go and every new one stays.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(addToHistory(dir, t0 + 3600 + i, toJSON(identifiedRecord(startedAt(t0 + 3600 + i))), now));
  auto after = platform::listFiles(dir);
  auto has = [&](const std::string& n) { return std::find(after.begin(), after.end(), n) != after.end(); };
  EXPECT_FALSE(has(historyEntryName(t0, 0)));
  EXPECT_FALSE(has(historyEntryName(t0 + 12, 0)));
  EXPECT_TRUE(has(historyEntryName(t0 + 1, 0))) << "an unreadable entry goes by age, not by count";
  for (const char* other : {"notes.json", ".quorvel-12345.tmp", "20250302-120509-00.json.bak"}) EXPECT_TRUE(has(other));
  EXPECT_EQ(readHistory(dir, now, "").size(), 20u);

  // A month on by its file's time, an unreadable entry goes; a younger one
  // and the foreign files stay.
  auto age = [&](std::time_t n, std::chrono::seconds by) {
    fs::last_write_time(u8(platform::joinPath(dir, historyEntryName(n, 0))), fs::file_time_type::clock::now() - by);
  };
  age(t0 + 1, std::chrono::seconds(kHistoryUnreadableMaxAgeS) + std::chrono::hours(24));
  age(t0 + 2, std::chrono::hours(24 * 3));
  std::time_t realNow = std::time(nullptr);
  ASSERT_TRUE(addToHistory(dir, realNow, toJSON(identifiedRecord(startedAt(realNow))), realNow));
  after = platform::listFiles(dir);
  EXPECT_FALSE(has(historyEntryName(t0 + 1, 0)));
  EXPECT_TRUE(has(historyEntryName(t0 + 2, 0))) << "only three days old by its file";
  for (const char* other : {"notes.json", ".quorvel-12345.tmp", "20250302-120509-00.json.bak"}) EXPECT_TRUE(has(other));
  EXPECT_EQ(entries().size(), 20u + 9u) << "20 records and the unreadable entries younger than a month";
}

TEST_F(HistoryTest, AFileInThePlaceOfTheFolderIsNoHistory) {
  std::string err;
  std::string blocker = platform::joinPath(root, "state");
  ASSERT_TRUE(platform::writeFileAtomic(blocker, "x", err)) << err;
  std::string rec = toJSON(identifiedRecord(startedAt(t0)));
  EXPECT_FALSE(addToHistory(dir, t0, rec, now));
  EXPECT_TRUE(readHistory(dir, now, "").empty());
  EXPECT_EQ(historyLineKey(dir), "");
  EXPECT_FALSE(addToHistory("", t0, rec, now));
  EXPECT_TRUE(readHistory("", now, "").empty());
  EXPECT_EQ(historyLineKey(""), "");
}

// Every key path of a JSON value, as "a.b[].c".
void keyPaths(const nlohmann::ordered_json& v, const std::string& at, std::set<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [k, e] : v.items()) {
      out.insert(at + k);
      keyPaths(e, at + k + ".", out);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) keyPaths(e, at.substr(0, at.size() - 1) + "[].", out);
  }
}

const std::set<std::string> kProjectionKeys = {
    "version", "started", "line", "sites", "sites[].group", "sites[].ok", "sites[].blocked", "sites[].skipped",
    "sites[].total_ms", "downloads", "downloads[].ok", "downloads[].blocked", "downloads[].mbps", "bandwidth",
    "bandwidth.down", "bandwidth.down.ok", "bandwidth.down.mbps", "bandwidth.up", "bandwidth.up.ok",
    "bandwidth.up.mbps", "latency", "latency.ok", "latency.median_ms", "latency.jitter_ms", "loaded", "loaded.down",
    "loaded.down.ok", "loaded.down.median_ms", "loaded.up", "loaded.up.ok", "loaded.up.median_ms", "reach",
    "reach.verdict", "tcp", "tcp.up", "tcp.up.retrans_pct"};

std::string fixturePath(const char* name) {
  return platform::joinPath(QUORVEL_SOURCE_DIR, std::string("tests/report/fixtures/") + name);
}

// Whatever the record carries, a key added later included (one naming a
// certificate issuer, one not thought of yet), the projection holds only its
// list, and nothing that names the person or the place.
TEST_F(HistoryTest, TheProjectionHoldsNoKeyOutsideItsList) {
  std::string text;
  ASSERT_TRUE(platform::readFile(fixturePath("history-records.json"), text));
  auto records = nlohmann::ordered_json::parse(text);
  Result identified = identifiedRecord("2025-03-02T14:05:09+02:00");
  std::string extra = toJSON(identified);
  extra.insert(extra.size() - 1, ",\"tls_untrusted\":{\"issuer\":\"CN=Employer Inspection CA\"},\"zz\":[{\"a\":1}],"
                                 "\"reach\":{\"verdict\":\"portal\",\"gateway_ms\":1.5,\"portal_host\":\"login.hotel.example\"},"
                                 "\"computer\":{\"cores\":8,\"down\":{\"other_mbps\":209.2},\"ceiling_mbps\":1715.5}");
  std::vector<std::string> texts = {toJSON(identified), extra};
  for (const auto& r : records) texts.push_back(r.dump());
  std::set<std::string> seen;
  for (const auto& t : texts) {
    auto p = historyProjection(t, "key");
    ASSERT_TRUE(p) << t.substr(0, 80);
    std::set<std::string> paths;
    keyPaths(nlohmann::ordered_json::parse(*p), "", paths);
    for (const auto& k : paths) EXPECT_TRUE(kProjectionKeys.count(k)) << k;
    seen.insert(paths.begin(), paths.end());
    for (const char* v : {"DESKTOP", "proxy", "2001:db8", "192.0.2", "provider", "IL-HOME", "ISP of", "Employer",
                          "Inspection", "Rimon", "Bezeq", "NetFree", "נטפרי", "https:", "\"IL\"", "8551", "wifi",
                          "private-targets-group", "timeout", "hotel", "gateway_ms", "computer", "other_mbps",
                          "ceiling"})
      EXPECT_EQ(p->find(v), std::string::npos) << v << " in " << p->substr(0, 200);
  }
  EXPECT_EQ(seen, kProjectionKeys) << "the fixtures reach every key of the list";
  // Still the record writer's number forms.
  auto p = historyProjection(toJSON(identified), "");
  ASSERT_TRUE(p);
  for (const char* kept : {"\"mbps\":1e+21", "\"total_ms\":1e-7", "\"median_ms\":12.25", "\"downloads\":[]"})
    EXPECT_NE(p->find(kept), std::string::npos) << kept << " in " << *p;
  EXPECT_EQ(p->find("\"line\""), std::string::npos) << "no key, no tag";
  // What is not a record of this program is not shown.
  for (const char* bad : {"", "{", "[]", "{\"version\":\"1.3.0\"}", "{\"started\":\"2025-03-02T12:05:09Z\"}",
                          "{\"version\":1,\"started\":\"2025-03-02T12:05:09Z\"}", "null",
                          "{\"version\":\"1.3.0\",\"started\":\"2025-03-02T12:05:09Z\"} x"})
    EXPECT_FALSE(historyProjection(bad, "key")) << bad;
}

// The page scores an earlier run from its projection; its own tests check
// that the score is the whole record's on these records, so the projections
// they read must be the program's. QUORVEL_UPDATE_FIXTURES=1 rewrites them.
TEST_F(HistoryTest, TheProjectionsThePageTestsReadAreTheProgramsOwn) {
  std::string text;
  ASSERT_TRUE(platform::readFile(fixturePath("history-records.json"), text));
  auto records = nlohmann::ordered_json::parse(text);
  std::string out = "[\n";
  for (size_t i = 0; i < records.size(); ++i) {
    auto p = historyProjection(records[i].dump(), "fixture key");
    ASSERT_TRUE(p) << i;
    out += (i ? ",\n" : "") + *p;
  }
  out += "\n]\n";
  if (!platform::getEnv("QUORVEL_UPDATE_FIXTURES").empty()) {
    std::string err;
    ASSERT_TRUE(platform::writeFileAtomic(fixturePath("history-projections.json"), out, err)) << err;
  }
  std::string committed;
  ASSERT_TRUE(platform::readFile(fixturePath("history-projections.json"), committed));
  EXPECT_EQ(committed, out);
}

TEST_F(HistoryTest, LineTagsTellLinesApartWithoutNamingThem) {
  std::string key = historyLineKey(dir);
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(historyLineKey(dir), key) << "created once";
  std::string home = lineTag(key, 8551, "IL", "ethernet");
  EXPECT_EQ(home.size(), 8u);
  EXPECT_EQ(home.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(lineTag(key, 8551, "IL", "ethernet"), home);
  std::set<std::string> tags{home, lineTag(key, 8551, "IL", "wifi"), lineTag(key, 1680, "IL", "ethernet"),
                             lineTag(key, 8551, "US", "ethernet"), lineTag(key, 85511, "", "ethernet"),
                             lineTag("another key", 8551, "IL", "ethernet")};
  EXPECT_EQ(tags.size(), 6u);
  EXPECT_EQ(lineTag("", 8551, "IL", "ethernet"), "");
  EXPECT_EQ(lineTag(key, 0, "", "wifi"), "") << "a line not identified is no line";
  // Another folder, another key.
  EXPECT_NE(historyLineKey(platform::joinPath(root, "other")), key);
  // A damaged key is replaced.
  std::string err;
  ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(dir, kHistoryKeyName), "short", err));
  std::string fresh = historyLineKey(dir);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, key);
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
  // The page shows as many earlier runs as the program keeps: the build puts
  // the one count into both.
  EXPECT_EQ(count(own, "var HISTORY_MAX = " + std::to_string(kHistoryKept) + ";"), 1u);
  EXPECT_EQ(own.find("/*kHistoryKept*/"), std::string::npos);
}

// Two runs through the end of a run: the second page holds the first run's
// projection and this run's line tag, and a run without a history folder
// keeps and shows nothing.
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

  Result first = identifiedRecord(startedAt(t0));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(finishRun(first, t0, prog, opts, quiet, noOpen), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Report saved: " + platform::joinPath(prog, reportBaseName(t0) + ".html") + "\n");
  std::string key = historyLineKey(dir);
  std::string tag = lineTag(key, 1680, "IL", "wifi");
  EXPECT_EQ(historyOf(page(t0)), "{\"line\":\"" + tag + "\",\"runs\":[]}");
  ASSERT_EQ(entries().size(), 1u);
  std::string kept;
  ASSERT_TRUE(platform::readFile(platform::joinPath(dir, entries()[0]), kept));
  EXPECT_EQ(kept, toJSON(first)) << "the file holds the record as -json writes it";

  Result second = identifiedRecord(startedAt(t0 + 600));
  second.Net.Local = "ethernet";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(finishRun(second, t0 + 600, prog, opts, quiet, noOpen), 0);
  ::testing::internal::GetCapturedStdout();
  std::string p2 = page(t0 + 600);
  EXPECT_EQ(historyOf(p2), "{\"line\":\"" + lineTag(key, 1680, "IL", "ethernet") + "\",\"runs\":[" +
                               *historyProjection(toJSON(first), key) + "]}");
  EXPECT_NE(historyOf(p2).find("\"line\":\"" + tag + "\""), std::string::npos) << "the first run's own tag";
  // The current run is shown whole, once; the earlier one without who and where.
  EXPECT_EQ(count(p2, toJSON(second)), 1u);
  std::string shown = historyOf(p2);
  for (const char* v : kIdentifyingValues) EXPECT_EQ(shown.find(v), std::string::npos) << v;
  EXPECT_EQ(count(p2, "</script>"), count(std::string(reportTemplate()), "</script>"));

  // Without a history folder: nothing kept, nothing shown.
  ReportOptions none{"", false, true, ""};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(finishRun(identifiedRecord(startedAt(t0 + 1200)), t0 + 1200, prog, none, quiet, noOpen), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(historyOf(page(t0 + 1200)), "[]");
  EXPECT_EQ(entries().size(), 2u);
}

}  // namespace
}  // namespace quorvel
