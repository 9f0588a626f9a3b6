// One run at a time: the lock file is held in turn, a waiting run is told
// once, and the system frees the lock when its holder dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/one_run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class OneRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qv-onerun-" + std::to_string(getpid()));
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
  // The file is the user's alone.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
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
  fs::create_symlink(dir / "elsewhere", path);
  lock = takeRunLock(Context::background().withTimeout(std::chrono::seconds(5)), path, [&] { ++told; });
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_EQ(told, 0);
}

TEST_F(OneRunTest, AHolderThatIsKilledLeavesTheLockFree) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = platform::FileLock::tryLock(path);
    char c = lock.held() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(platform::FileLock::tryLock(path).held());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(platform::FileLock::tryLock(path).held());
  close(ready[0]);
  close(ready[1]);
}

TEST_F(OneRunTest, TheLockLivesInTheHistoryFolderEvenWhenItIsNew) {
  auto historyDir = (dir / "state" / "quorvel").string();
  EXPECT_EQ(runLockPath(historyDir), (fs::path(historyDir) / "run.lock").string());
  EXPECT_TRUE(fs::is_directory(historyDir));
  EXPECT_EQ(fs::status(historyDir).permissions() & fs::perms::all, fs::perms::owner_all);
  // No history folder at all: the temporary folder holds it.
  EXPECT_EQ(fs::path(runLockPath("")).filename(), "quorvel-run.lock");
}

}  // namespace
}  // namespace quorvel
