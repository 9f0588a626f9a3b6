// One run at a time: the lock file is held in turn and a waiting run is
// told once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "app/one_run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class OneRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qv-onerun-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "run.lock").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  std::string path;
};

TEST_F(OneRunTest, AFreeLockIsTakenAtOnceWithoutAWord) {
  int told = 0;
  auto lock = takeRunLock(Context::background().withTimeout(std::chrono::seconds(5)), path, [&] { ++told; });
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(told, 0);
#ifndef _WIN32
  // The file is the user's alone.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(OneRunTest, ASecondRunWaitsForTheFirstAndIsToldOnce) {
  auto first = platform::FileLock::tryLock(path);
  ASSERT_TRUE(first.held());
  // Another open of the same file is another holder, as another process is.
  EXPECT_FALSE(platform::FileLock::tryLock(path).held());
  EXPECT_TRUE(platform::FileLock::lastTryWasBusy());

  std::atomic<int> told{0};
  std::atomic<bool> got{false};
  std::thread second([&] {
    auto lock = takeRunLock(Context::background().withTimeout(std::chrono::seconds(20)), path, [&] { ++told; });
    got = lock.held();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(told.load(), 1);
  EXPECT_FALSE(got.load());
  first.release();
  second.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(told.load(), 1);
}

TEST_F(OneRunTest, TheWaitEndsAtItsBoundAndTheRunGoesOnUnlocked) {
  auto first = platform::FileLock::tryLock(path);
  ASSERT_TRUE(first.held());
  int told = 0;
  auto lock = takeRunLock(Context::background().withTimeout(std::chrono::milliseconds(300)), path, [&] { ++told; });
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(told, 1);
}

TEST_F(OneRunTest, AFileThatCannotBeOpenedGivesNoLockAndNoWait) {
  int told = 0;
  // A folder that does not exist, and a link planted at the name.
  auto lock = takeRunLock(Context::background().withTimeout(std::chrono::seconds(5)), (dir / "no" / "run.lock").string(),
                          [&] { ++told; });
  EXPECT_FALSE(lock.held());
#ifndef _WIN32
  fs::create_symlink(dir / "elsewhere", path);
  lock = takeRunLock(Context::background().withTimeout(std::chrono::seconds(5)), path, [&] { ++told; });
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
#endif
  EXPECT_EQ(told, 0);
}

TEST_F(OneRunTest, TheLockLivesInTheHistoryFolderEvenWhenItIsNew) {
  auto historyDir = (dir / "state" / "quorvel").string();
  EXPECT_EQ(fs::path(runLockPath(historyDir)), fs::path(historyDir) / "run.lock");
  EXPECT_TRUE(fs::is_directory(historyDir));
#ifndef _WIN32
  EXPECT_EQ(fs::status(historyDir).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  // No history folder at all: the temporary folder holds it.
  EXPECT_EQ(fs::path(runLockPath("")).filename(), "quorvel-run.lock");
}

}  // namespace
}  // namespace quorvel
