#include "targets/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

TEST(ParseConfig, InvalidTexts) {
  const char* bad[] = {
      "",                                             // empty file
      "\xEF\xBB\xBF{\"sites\":[]}",                   // byte-order mark
      "{\"sites\":[{\"id\":\"a\"}],}",                // trailing comma
      "{\"sites\":[{\"id\":\"a\"}]} {\"sites\":[]}",  // a second object after the first
      "{\"sites\":[{\"id\":\"a\"}]} x",               // trailing text
      "{\"sites\":[{\"id\":1}]}",                     // number where a text is expected
      "{\"sites\":{\"id\":\"a\"}}",                   // object where a list is expected
      "{\"bandwidth\":{\"ping\":\"x\"}}",             // text where a list is expected
      "{\"block_markers\":[true]}",
      "{\"known_filters\":[\"netfree\"]}",
      "[]",                                           // not an object
      "{\"sites\":[{\"id\":\"a\"}]",                  // cut short
      "{\"sites\":[{\"id\":\"a\xFF\"}]\xFF}",         // a bad byte outside a string
  };
  for (const char* t : bad) EXPECT_FALSE(parseConfig(t).has_value()) << t;
}

TEST(ParseConfig, ReadingRules) {
  auto c = parseConfig(R"({
    "Sites": [{"ID": "a", "URL": "https://a/", "Name": "A", "group": "il", "extra": {"deep": [1, 2]}}],
    "web_downloads": [{"id": "ignored"}],
    "blockmarkers": 5,
    "BLOCK_MARKERS": ["one"],
    "bandwidth": {"ping": ["p1"], "down": ["d1"]},
    "bandwidth": {"down": ["d2"], "up": null},
    "downloads": [{"id": "x"}],
    "downloads": null,
    "known_filters": [{"match": "m", "name": null}, null]
  })");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Sites.size(), 1u);
  EXPECT_EQ(c->Sites[0].ID, "a");
  EXPECT_EQ(c->Sites[0].URL, "https://a/");
  EXPECT_EQ(c->Sites[0].Name, "A");
  EXPECT_EQ(c->Sites[0].Group, "il");
  EXPECT_EQ(c->BlockMarkers, std::vector<std::string>{"one"});
  // The repeated bandwidth object merges key by key.
  EXPECT_EQ(c->Bandwidth.Ping, std::vector<std::string>{"p1"});
  EXPECT_EQ(c->Bandwidth.Down, std::vector<std::string>{"d2"});
  EXPECT_TRUE(c->Bandwidth.Up.empty());
  EXPECT_TRUE(c->Downloads.empty());
  ASSERT_EQ(c->KnownFilters.size(), 2u);
  EXPECT_EQ(c->KnownFilters[0].Match, "m");
  EXPECT_EQ(c->KnownFilters[0].Name, "");
  EXPECT_EQ(c->KnownFilters[1].Match, "");
}

TEST(ParseConfig, ExactKeyWinsOverFoldedOneOnlyByOrder) {
  // Both spellings name the same field; the later member replaces the earlier.
  auto c = parseConfig(R"({"sites":[{"id":"a","ID":"b"}]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Sites[0].ID, "b");
}

TEST(ParseConfig, BadBytesInsideStringsReadAsReplacementCharacter) {
  auto c = parseConfig("{\"sites\":[{\"id\":\"a\xFF" "b\"}]}");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Sites[0].ID, "a\xEF\xBF\xBD" "b");
}

TEST(BuiltinConfig, IsCompleteAndInOrder) {
  Config c = builtinConfig();
  ASSERT_EQ(c.Sites.size(), 67u);
  for (size_t i = 0; i < c.Sites.size(); ++i) {
    EXPECT_EQ(c.Sites[i].Group, i < 40 ? "il" : "world") << i;
    EXPECT_EQ(c.Sites[i].URL.rfind("https://", 0), 0u) << c.Sites[i].ID;
  }
  EXPECT_EQ(c.Sites.front().ID, "gov");
  EXPECT_EQ(c.Sites[39].ID, "emess");
  EXPECT_EQ(c.Sites[40].ID, "google");
  EXPECT_EQ(c.Sites.back().ID, "translate");
  ASSERT_EQ(c.Downloads.size(), 10u);
  const char* ids[] = {"nvidia", "chrome", "vscode", "github", "ilmirror", "zoom", "firefox", "anydesk", "adobe", "dell"};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(c.Downloads[i].ID, ids[i]);
  EXPECT_EQ(c.Downloads[4].Group, "il");
  EXPECT_EQ(c.Bandwidth.Ping.size(), 2u);
  EXPECT_EQ(c.Bandwidth.Down.size(), 2u);
  EXPECT_EQ(c.Bandwidth.Up.size(), 1u);
  EXPECT_EQ(c.BlockMarkers.size(), 6u);
  EXPECT_EQ(c.BlockMarkers.back(), "blockpage");
  ASSERT_EQ(c.KnownFilters.size(), 6u);
  EXPECT_EQ(c.KnownFilters[0].Name, "NetFree");
  EXPECT_EQ(c.KnownFilters[5].Match, "enativ");
}

class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("qv-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text) { std::ofstream(dir / "targets.json", std::ios::binary) << text; }
  // Runs loadConfig with standard output captured.
  LoadedConfig load(std::string& printed) {
    ::testing::internal::CaptureStdout();
    LoadedConfig c = loadConfig(dir.string());
    printed = ::testing::internal::GetCapturedStdout();
    return c;
  }
  std::filesystem::path dir;
};

TEST_F(LoadConfigTest, NoFileGivesBuiltinSilently) {
  std::string out;
  LoadedConfig c = load(out);
  EXPECT_EQ(c.source, "built-in");
  EXPECT_EQ(c.config.Sites.size(), 67u);
  EXPECT_EQ(out, "");
}

TEST_F(LoadConfigTest, InvalidFilesWarnAndGiveBuiltin) {
  for (const char* text : {"", "null", "{\"sites\":[]}", "\xEF\xBB\xBF{\"sites\":[{\"id\":\"a\"}]}", "{,}"}) {
    write(text);
    std::string out;
    LoadedConfig c = load(out);
    EXPECT_EQ(c.source, "built-in") << text;
    EXPECT_EQ(c.config.Sites.size(), 67u);
    EXPECT_EQ(out, "  ! targets.json is invalid - using the built-in list\n");
  }
}

TEST_F(LoadConfigTest, ValidFileReplacesTheListWhole) {
  write(R"({"sites":[{"id":"a","url":"https://a/"},{"id":"b","url":"https://b/","group":""}]})");
  std::string out;
  LoadedConfig c = load(out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(c.source, "targets.json");
  EXPECT_EQ(c.config.Sites.size(), 2u);
  EXPECT_TRUE(c.config.Downloads.empty());
  EXPECT_TRUE(c.config.Bandwidth.Ping.empty());
  EXPECT_TRUE(c.config.BlockMarkers.empty());
}

TEST_F(LoadConfigTest, UnreadableFileIsNotAnError) {
  // A folder in the file's place cannot be read as a file.
  std::filesystem::create_directories(dir / "targets.json");
  std::string out;
  LoadedConfig c = load(out);
  EXPECT_EQ(c.source, "built-in");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quorvel
