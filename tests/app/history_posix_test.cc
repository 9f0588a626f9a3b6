// Where the history lives on Linux, who may read it, and entries or folders
// that would hold a run up or let the history grow.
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

constexpr const char* kRecord = "{\"version\":\"1.3.0\",\"started\":\"2025-03-02T14:05:09+02:00\"}";

fs::path scratch(const char* what) {
  fs::path dir = fs::temp_directory_path() / (std::string("qv-history-posix-") + what + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  return dir;
}

TEST(HistoryEntries, APipeOrAnUnreadableFileDoesNotHoldTheRunUp) {
  fs::path dir = scratch("pipe");
  fs::create_directories(dir);
  std::string good = kRecord;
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
  auto records = readHistory(dir.string(), 1900000000, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
  // Root reads the file whatever its mode.
  EXPECT_EQ(records.size(), geteuid() == 0 ? 2u : 1u);
  EXPECT_EQ(records[0], "{\"version\":\"1.3.0\",\"started\":\"2025-03-02T14:05:09+02:00\",\"sites\":[],\"downloads\":[]}");
  fs::remove_all(dir);
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Whatever the umask, and also for a folder an older version made open.
TEST(HistoryFiles, AreTheUsersAlone) {
  fs::path base = scratch("modes");
  fs::path dir = base / "state" / "quorvel";
  fs::create_directories(dir);
  chmod(dir.c_str(), 0755);
  mode_t old = umask(0);
  ASSERT_TRUE(addToHistory(dir.string(), 1740917109, kRecord, 1900000000));
  std::string key = historyLineKey(dir.string());
  umask(old);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / historyEntryName(1740917109, 0)), 0600u);
  EXPECT_EQ(modeOf(dir / kHistoryKeyName), 0600u);
  // A folder made here is private from the start.
  fs::path fresh = base / "fresh" / "quorvel";
  old = umask(0);
  ASSERT_TRUE(addToHistory(fresh.string(), 1740917109, kRecord, 1900000000));
  umask(old);
  EXPECT_EQ(modeOf(fresh), 0700u);
  fs::remove_all(base);
}

// The name is claimed by the create: a link planted at the next name is
// neither followed nor replaced, and the record takes the name after it.
TEST(HistoryFiles, ALinkAtTheNameIsLeftAlone) {
  fs::path dir = scratch("link");
  fs::create_directories(dir);
  fs::path target = dir.parent_path() / ("qv-history-posix-target-" + std::to_string(getpid()));
  std::ofstream(target) << "precious";
  fs::create_symlink(target, dir / historyEntryName(1740917109, 0));
  ASSERT_TRUE(addToHistory(dir.string(), 1740917109, kRecord, 1900000000));
  std::string text;
  ASSERT_TRUE(platform::readFile(target.string(), text));
  EXPECT_EQ(text, "precious");
  ASSERT_TRUE(platform::readFile((dir / historyEntryName(1740917109, 1)).string(), text));
  EXPECT_EQ(text, kRecord);
  fs::remove(target);
  fs::remove_all(dir);
}

// A folder that can be written but not listed (another user's, open to
// writing only): rotation could never run, so nothing is written, neither a
// record nor the key. The run is a child's as an ordinary user, since root
// lists any folder.
TEST(HistoryFiles, AFolderThatCannotBeListedIsNotWrittenTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  fs::path base = scratch("unlistable");
  fs::create_directories(base);
  chmod(base.c_str(), 0755);
  fs::path dir = base / "quorvel";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0733), 0);
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(3);
        bool added = addToHistory(dir.string(), 1740917109, kRecord, 1900000000);
        std::string key = historyLineKey(dir.string());
        std::_Exit(!added && key.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(base);
}

}  // namespace
}  // namespace quorvel
