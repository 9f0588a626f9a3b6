// The system frees the run lock when its holder dies, however it dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/one_run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(OneRunKill, AHolderThatIsKilledLeavesTheLockFree) {
  fs::path dir = fs::temp_directory_path() / ("qv-onerun-kill-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string path = (dir / "run.lock").string();

  // The pipe orders the two processes: the parent's read returns only once the child has tried the
  // lock and written its answer.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = platform::FileLock::tryLock(path);
    char c = lock.held() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // Keeps the lock held until the signal comes; SIGKILL runs no destructor, so only the system
    // can free it.
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(platform::FileLock::tryLock(path).held());
  kill(child, SIGKILL);
  // Waits until the child has ended; a try made earlier could still find the lock held.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(platform::FileLock::tryLock(path).held());
  close(ready[0]);
  close(ready[1]);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel
