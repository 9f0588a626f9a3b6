// The real program, run from a folder of its own against the loopback
// network: every console line of a run, and the files it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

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
    fs::copy_file(fs::path(QUORVEL_BINARY_DIR) / "quorvel", dir / "quorvel");
    // Every outside service of the line identification answers from loopback.
    std::string base = net().url("http", "");
    if (!base.empty() && base.back() == '/') base.pop_back();
    for (const char* v : {"QUORVEL_GEOJS_URL", "QUORVEL_IPINFO_URL", "QUORVEL_TRACE_URL", "QUORVEL_RIPESTAT_URL",
                          "QUORVEL_NETFREE_URL"})
      setenv(v, base.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }

  platform::CommandResult run(std::vector<std::string> args) {
    std::vector<std::string> argv{(dir / "quorvel").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::runCommand(argv, std::chrono::seconds(120));
  }
  fs::path dir;
};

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
