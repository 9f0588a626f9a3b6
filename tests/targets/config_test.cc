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

TEST(ParseConfig, KeysMatchIgnoringUnicodeLetterCase) {
  // Long s and the Kelvin sign are other forms of s and k; İ is not an I
  // without case folding of its own, so "İd" names nothing.
  auto c = parseConfig("{\"ſites\": [{\"İd\": \"x\", \"ID\": \"a\", \"NAME\": \"A\"}],"
                       " \"\xE2\x84\xAAnown_filters\": [{\"MATCH\": \"m\"}],"
                       " \"ВLOCK_MARKERS\": 5}");  // a Cyrillic В: no key, so ignored
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Sites.size(), 1u);
  EXPECT_EQ(c->Sites[0].ID, "a");
  EXPECT_EQ(c->Sites[0].Name, "A");
  ASSERT_EQ(c->KnownFilters.size(), 1u);
  EXPECT_EQ(c->KnownFilters[0].Match, "m");
  EXPECT_TRUE(c->BlockMarkers.empty());
}

// The same as above with the folded spelling last, where no exact key after
// it could hide a wrong match: a key that folds to a field's name replaces
// what came before it, and "İd", which folds to no field, leaves it.
TEST(ParseConfig, AFoldedKeyLastDecidesOnlyWhenItFoldsToTheField) {
  struct Case {
    const char* json;
    size_t sites;
    const char* id;
  } cases[] = {
      {"{\"sites\": [{\"ID\": \"a\", \"İd\": \"x\"}]}", 1, "a"},
      {"{\"sites\": [{\"id\": \"a\", \"İD\": \"x\"}]}", 1, "a"},
      {"{\"sites\": [{\"id\": \"a\", \"ıd\": \"x\"}]}", 1, "a"},  // dotless ı is no i either
      {"{\"sites\": [{\"id\": \"a\", \"Id\": \"b\"}]}", 1, "b"},
      {"{\"sites\": [{\"id\": \"a\"}], \"ſites\": [{\"id\": \"b\"}, {\"id\": \"c\"}]}", 2, "b"},
      {"{\"sites\": [{\"id\": \"a\"}], \"ſİtes\": [{\"id\": \"b\"}, {\"id\": \"c\"}]}", 1, "a"},
  };
  for (const auto& c : cases) {
    auto cfg = parseConfig(c.json);
    ASSERT_TRUE(cfg) << c.json;
    ASSERT_EQ(cfg->Sites.size(), c.sites) << c.json;
    EXPECT_EQ(cfg->Sites[0].ID, c.id) << c.json;
  }
  auto k = parseConfig("{\"known_filters\": [{\"match\": \"m\"}], \"\xE2\x84\xAAnown_filters\": [{\"MATCH\": \"k\"}]}");
  ASSERT_TRUE(k);
  ASSERT_EQ(k->KnownFilters.size(), 1u);
  EXPECT_EQ(k->KnownFilters[0].Match, "k");
}

TEST(ParseConfig, IgnoredKeysMayHoldAnyValidValue) {
  auto c = parseConfig(R"({"x": 1e999, "sites": [{"id": "a", "size": -1E+400, "w": [0.5e-999, 123456789012345678901234567890]}],
                           "bandwidth": {"ping": ["p"], "weight": 1e999}})");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Sites.size(), 1u);
  EXPECT_EQ(c->Sites[0].ID, "a");
  EXPECT_EQ(c->Bandwidth.Ping, std::vector<std::string>{"p"});
  // A number under a key that wants text is still the wrong type, however
  // large; a number inside a string is text; a malformed number stays invalid.
  EXPECT_FALSE(parseConfig(R"({"sites": [{"id": 1e999}]})"));
  EXPECT_FALSE(parseConfig(R"({"sites": [{"id": "a"}], "x": 01})"));
  EXPECT_FALSE(parseConfig(R"({"sites": [{"id": "a"}], "x": 1e})"));
  EXPECT_FALSE(parseConfig(R"({"sites": [{"id": "a"}], "x": -})"));
  EXPECT_FALSE(parseConfig(R"({"sites": [{"id": "a"}], "x": +1})"));
  c = parseConfig(R"({"sites": [{"id": "1e999", "name": "-0.5"}]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Sites[0].ID, "1e999");
  EXPECT_EQ(c->Sites[0].Name, "-0.5");
}

TEST(ParseConfig, SurrogateEscapesWithoutTheirPartnerReadAsReplacementCharacter) {
  struct Case {
    const char* escaped;
    const char* want;
  } cases[] = {
      {R"(a\ud800b)", "a\xEF\xBF\xBD" "b"},                         // high alone
      {R"(a\uDC00b)", "a\xEF\xBF\xBD" "b"},                         // low alone
      {R"(\ud800\u0041)", "\xEF\xBF\xBD" "A"},                      // high, then no low
      {R"(\ud800\ud800\udc00)", "\xEF\xBF\xBD" "\xF0\x90\x80\x80"},  // a lone high before a pair
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},                      // a pair is one character
      {R"(\\ud800)", "\\ud800"},                                    // an escaped backslash, no escape
      {R"(x\ud800)", "x\xEF\xBF\xBD"},                              // at the end of the text
  };
  for (const auto& c : cases) {
    auto cfg = parseConfig(std::string(R"({"sites":[{"id":")") + c.escaped + R"("}]})");
    ASSERT_TRUE(cfg) << c.escaped;
    EXPECT_EQ(cfg->Sites[0].ID, c.want) << c.escaped;
  }
  // In a key too, where it leaves a name that matches nothing.
  auto cfg = parseConfig(R"({"sites":[{"id":"a","\udc00":"b"}]})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Sites[0].ID, "a");
  // A broken escape is still invalid.
  EXPECT_FALSE(parseConfig(R"({"sites":[{"id":"\ud80"}]})"));
}

std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Reading and freeing keep no stack frame per level: a text nested far
// deeper than any configuration ends as invalid instead of overflowing the
// stack (the Windows main thread has 1 MB of it).
TEST(ParseConfig, DeepNestingIsInvalidNotACrash) {
  EXPECT_FALSE(parseConfig(nested(1000000)));
  EXPECT_FALSE(parseConfig("{\"sites\":[{\"id\":\"a\"}],\"x\":" + nested(1000000) + "}"));
  std::string objects;
  for (int i = 0; i < 500000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(500000, '}');
  EXPECT_FALSE(parseConfig("{\"sites\":[{\"id\":\"a\"}],\"x\":" + objects + "}"));
  // Up to the limit, deep values under ignored keys are read and freed.
  auto c = parseConfig("{\"sites\":[{\"id\":\"a\",\"x\":" + nested(9997, "1") + "}]}");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Sites[0].ID, "a");
  EXPECT_FALSE(parseConfig("{\"sites\":[{\"id\":\"a\",\"x\":" + nested(9998, "1") + "}]}"));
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

TEST_F(LoadConfigTest, DeeplyNestedFileWarnsAndGivesBuiltin) {
  write("{\"sites\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}");
  std::string out;
  LoadedConfig c = load(out);
  EXPECT_EQ(c.source, "built-in");
  EXPECT_EQ(c.config.Sites.size(), 67u);
  EXPECT_EQ(out, "  ! targets.json is invalid - using the built-in list\n");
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
