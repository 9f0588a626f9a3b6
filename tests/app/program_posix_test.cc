// The real program, run from a folder of its own against the loopback
// network: every console line of a run, and the files it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/platform.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public test::NetTest {
 protected:
  void SetUp() override {
    test::NetTest::SetUp();
    dir = fs::temp_directory_path() / ("qv-program-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    // The history goes to the test's folder, never to the user's own.
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    fs::copy_file(fs::path(QUORVEL_BINARY_DIR) / "quorvel", dir / "quorvel");
    // Every outside service of the line identification answers from loopback.
    std::string base = net().url("http", "");
    if (!base.empty() && base.back() == '/') base.pop_back();
    for (const char* v : {"QUORVEL_GEOJS_URL", "QUORVEL_IPINFO_URL", "QUORVEL_TRACE_URL", "QUORVEL_RIPESTAT_URL",
                          "QUORVEL_NETFREE_URL"})
      setenv(v, base.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    fs::remove_all(dir);
  }

  platform::CommandResult run(std::vector<std::string> args) {
    std::vector<std::string> argv{(dir / "quorvel").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::runCommand(argv, std::chrono::seconds(120));
  }
  fs::path dir;
};

std::string slurp(const fs::path& p) {
  std::string s;
  EXPECT_TRUE(platform::readFile(p.string(), s)) << p;
  return s;
}

// The text of the page's history element.
std::string historyOf(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"qv-history\">";
  auto at = page.find(open);
  if (at == std::string::npos) return "missing";
  at += open.size();
  return page.substr(at, page.find("</script>", at) - at);
}

TEST_F(ProgramTest, TwoSiteRunPrintsEveryLineAndWritesPageAndJSON) {
  std::ofstream(dir / "targets.json") << R"({
    "sites": [
      {"id": "ok", "name": "אתר", "url": ")" << net().url("h2", "/ok") << R"(", "group": "il"},
      {"id": "blocked", "name": "</script>", "url": ")" << net().url("h2", "/block") << R"(", "group": "world"}
    ],
    "downloads": [{"id": "averyveryverylongid", "name": "f", "url": ")" << net().url("h2", "/status/404") << R"(", "group": "world"}],
    "block_markers": ["blockpage"]
  })";
  auto r = run({"-noopen", "-json", "-out", (dir / "out").string(), "-cafile", net().caFile(), "-link", "wifi",
                "-mode", "android", "-dns", "127.0.0.1"});
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string rule(46, '=');
  std::string out = r.output;
  std::vector<std::string> lines;
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 20u) << out;
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1], "  Tarsik Quorvel v1.3.0  -  real internet score");
  EXPECT_EQ(lines[2].rfind("  Tarsik Computers  ", 0), 0u);
  EXPECT_EQ(lines[3], rule);
  EXPECT_EQ(lines[4], "  Targets: targets.json (2 sites, 1 downloads)");
  EXPECT_EQ(lines[5], "  The test takes about a minute and a half. Please do not use the internet meanwhile.");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "      Identifying the line (address, provider)...");
  EXPECT_EQ(lines[9], "[1/5] Real websites (Israel + abroad)");
  EXPECT_NE(out.find("\r      [########################] 2/2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n      reachable: 1, blocked by filter: 1, failed: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[2/5] Latency and stability\n      failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[3/5] Raw download bandwidth\n      failed ()\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[4/5] Raw upload bandwidth\n      failed (no endpoint)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[5/5] Real downloads (drivers, installers)\n      averyveryverylongid failed (http 404)\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\n\nDone in [0-9]+ seconds\\.\nReport saved: [^\n]+\\.html\n$")))
      << out;

  std::string page, json;
  for (auto& e : fs::directory_iterator(dir / "out")) {
    if (e.path().extension() == ".html") ASSERT_TRUE(platform::readFile(e.path().string(), page));
    if (e.path().extension() == ".json") ASSERT_TRUE(platform::readFile(e.path().string(), json));
  }
  ASSERT_FALSE(json.empty());
  EXPECT_NE(page.find(json), std::string::npos);
  EXPECT_EQ(json.find("</script>"), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"\\u003c/script\\u003e\""), std::string::npos);
  EXPECT_NE(json.find("\"mode\":\"android\""), std::string::npos);
  EXPECT_NE(json.find("\"local\":\"wifi\""), std::string::npos);
  EXPECT_NE(json.find("\"carrier\":\"\""), std::string::npos);
  EXPECT_NE(json.find("\"version\":\"1.3.0\""), std::string::npos);
  EXPECT_EQ(json.back(), '}');
}

TEST_F(ProgramTest, ASecondRunShowsTheFirstInItsHistory) {
  std::ofstream(dir / "targets.json") << R"({
    "sites": [{"id": "ok", "name": "</script> אתר", "url": ")" << net().url("h2", "/ok") << R"(", "group": "il"}],
    "downloads": []
  })";
  auto runInto = [&](const std::string& sub, std::vector<std::string> extra = {}) {
    fs::create_directories(dir / sub);
    std::vector<std::string> args{"-noopen", "-json", "-out", (dir / sub).string(), "-cafile", net().caFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // No line of its own: the run ends with the report's path as before.
    std::regex end("\n\nDone in [0-9]+ seconds\\.\nReport saved: [^\n]+\\.html\n$");
    EXPECT_TRUE(std::regex_search(r.output, end)) << r.output;
    std::string page, json;
    for (auto& e : fs::directory_iterator(dir / sub)) {
      if (e.path().extension() == ".html") page = slurp(e.path());
      if (e.path().extension() == ".json") json = slurp(e.path());
    }
    return std::make_pair(page, json);
  };
  auto entries = [&]() {
    std::vector<fs::path> found;
    if (fs::exists(dir / "state" / "quorvel"))
      for (auto& e : fs::directory_iterator(dir / "state" / "quorvel")) found.push_back(e.path());
    return found;
  };

  auto [page1, json1] = runInto("first");
  ASSERT_FALSE(json1.empty());
  EXPECT_EQ(historyOf(page1), "[]");
  auto kept = entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), json1) << "the record kept as the JSON file has it";

  auto [page2, json2] = runInto("second");
  std::string shown = historyOf(page2);
  auto history = nlohmann::ordered_json::parse(shown);
  ASSERT_EQ(history.size(), 1u) << shown;
  // The first record, member for member in its order, less who and where.
  auto want = nlohmann::ordered_json::parse(json1);
  for (const char* k : {"host", "proxy"}) want["env"].erase(k);
  for (const char* k : {"ip", "ip4", "ptr", "whois", "netfree_isp"}) want["net"].erase(k);
  EXPECT_EQ(history[0].dump(), want.dump());
  EXPECT_NE(json1.find("\"host\":\"" + platform::hostName() + "\""), std::string::npos);
  EXPECT_EQ(shown.find("\"host\""), std::string::npos);
  EXPECT_EQ(shown.find("\"ip\""), std::string::npos);
  // Escaped as in the record, so the element is not closed early.
  EXPECT_NE(shown.find("\"name\":\"\\u003c/script\\u003e אתר\""), std::string::npos) << shown;
  EXPECT_EQ(entries().size(), 2u);

  // -history=false: nothing shown, nothing kept.
  auto [page3, json3] = runInto("third", {"-history=false"});
  EXPECT_EQ(historyOf(page3), "[]");
  EXPECT_EQ(entries().size(), 2u);
  // And the history is still there for the next run.
  auto [page4, json4] = runInto("fourth");
  EXPECT_EQ(nlohmann::ordered_json::parse(historyOf(page4)).size(), 2u);
}

TEST_F(ProgramTest, MalformedCommandLineDoesNothingElse) {
  auto r = run({"-bogus"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.output, "") << "errors and usage go to standard error";
  auto h = run({"-h"});
  EXPECT_EQ(h.exitCode, 0);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 2);  // the program and the out folder: nothing written
}

}  // namespace
}  // namespace quorvel
