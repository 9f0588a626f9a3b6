// Where the history lives on Linux, and entries that would hold a run up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/history.h"
#include "platform/platform.h"
#include "result/json_writer.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old) setenv(name.c_str(), old->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(UserStateDir, FollowsTheBaseDirectoryConventions) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"/var/state/me", "/home/me", "/var/state/me"},
      {nullptr, "/home/me", "/home/me/.local/state"},
      {"", "/home/me/", "/home/me/.local/state"},
      // A relative value is not a base directory.
      {"state", "/home/me", "/home/me/.local/state"},
  };
  EnvGuard env;
  for (const auto& c : cases) {
    env.set("XDG_STATE_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(platform::userStateDir(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
  env.set("XDG_STATE_HOME", "/x/y");
  EXPECT_EQ(historyDir(), "/x/y/quorvel");
  // Without HOME the user database still names the home folder.
  env.set("XDG_STATE_HOME", nullptr);
  env.set("HOME", nullptr);
  std::string fromDb = platform::userStateDir();
  EXPECT_EQ(fromDb.empty() || fromDb.rfind("/", 0) == 0, true) << fromDb;
}

TEST(HistoryEntries, APipeOrAnUnreadableFileDoesNotHoldTheRunUp) {
  fs::path dir = fs::temp_directory_path() / ("qv-history-posix-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string good = "{\"version\":\"1.3.0\",\"started\":\"good\"}";
  std::ofstream(dir / historyEntryName(1000, 0)) << good;
  // Nobody ever writes into this pipe: opening it for reading the ordinary
  // way would wait for ever.
  ASSERT_EQ(mkfifo((dir / historyEntryName(1001, 0)).c_str(), 0644), 0);
  std::ofstream(dir / historyEntryName(1002, 0)) << good;
  chmod((dir / historyEntryName(1002, 0)).c_str(), 0);
  // A link to a device that never ends.
  fs::create_symlink("/dev/zero", dir / historyEntryName(1003, 0));

  auto t = std::chrono::steady_clock::now();
  std::string text;
  EXPECT_FALSE(platform::readSmallFile((dir / historyEntryName(1001, 0)).string(), 1000, text));
  auto records = readHistory(dir.string());
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
  // Root reads the file whatever its mode.
  EXPECT_EQ(records.size(), geteuid() == 0 ? 2u : 1u);
  EXPECT_EQ(records[0], good);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel
