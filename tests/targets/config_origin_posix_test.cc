// targets.json that a browser saved: the mark it leaves decides whether the
// file is the user's configuration.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "targets/config.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const char kLine[] =
    "  ! targets.json came from the internet and was not used (remove its user.xdg.origin.url attribute to use "
    "it)\n";

class ConfigOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qv-origin-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file() const { return dir / "targets.json"; }
  void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  // False (and the test skipped) where the file system keeps no user attributes.
  bool mark(const std::string& attr, const std::string& value) {
    if (setxattr(file().c_str(), attr.c_str(), value.data(), value.size(), 0) == 0) return true;
    if (errno == ENOTSUP || errno == EPERM) return false;
    ADD_FAILURE() << "setxattr: " << errno;
    return false;
  }
  LoadedConfig load(std::string& printed) {
    ::testing::internal::CaptureStdout();
    LoadedConfig c = loadConfig(dir.string());
    printed = ::testing::internal::GetCapturedStdout();
    return c;
  }
  fs::path dir;
};

const char kTwoSites[] = R"({"sites":[{"id":"a","url":"https://a.test/"},{"id":"b","url":"https://b.test/"}]})";

TEST_F(ConfigOriginTest, AFileABrowserSavedIsNotUsed) {
  struct Case {
    const char* text;
  } cases[] = {{kTwoSites}, {"{,}"}};
  for (const auto& c : cases) {
    write(c.text);
    if (!mark("user.xdg.origin.url", "https://pages.example.test/targets.json"))
      GTEST_SKIP() << "this file system keeps no user attributes";
    std::string out;
    LoadedConfig loaded = load(out);
    // One line, the origin's: an invalid file from the internet is not read at all.
    EXPECT_EQ(out, kLine) << c.text;
    EXPECT_EQ(loaded.source, "built-in");
    EXPECT_EQ(loaded.config.Sites.size(), 67u);
    fs::remove(file());
  }
}

TEST_F(ConfigOriginTest, AFileWithoutTheMarkLoadsAsBefore) {
  write(kTwoSites);
  // Other attributes a desktop sets are no mark of a download.
  if (!mark("user.xdg.comment", "my list")) GTEST_SKIP() << "this file system keeps no user attributes";
  std::string out;
  LoadedConfig loaded = load(out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(loaded.source, "targets.json");
  EXPECT_EQ(loaded.config.Sites.size(), 2u);
}

}  // namespace
}  // namespace quorvel
