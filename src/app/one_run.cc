/*
 * Chooses where the lock file lies and takes the lock there, polling for as long as another run
 * holds it.
 */
#include "app/one_run.h"

#include "platform/platform.h"

namespace quorvel {

std::string runLockPath(const std::string& historyDir) {
  if (!historyDir.empty() && platform::makePrivateDir(historyDir)) return platform::joinPath(historyDir, "run.lock");
  return platform::joinPath(platform::tempDir(), "quorvel-run.lock");
}

platform::FileLock takeRunLock(const Context& ctx, const std::string& path, const std::function<void()>& onWaiting) {
  platform::FileLock lock = platform::FileLock::tryLock(path);
  // Only a busy lock is worth waiting for; after another kind of failure the unheld lock goes back
  // at once, without calling onWaiting.
  if (lock.held() || !platform::FileLock::lastTryWasBusy()) return lock;
  if (onWaiting) onWaiting();
  while (ctx.sleepFor(kRunLockPoll)) {
    lock = platform::FileLock::tryLock(path);
    if (lock.held() || !platform::FileLock::lastTryWasBusy()) return lock;
  }
  return lock;
}

}  // namespace quorvel
