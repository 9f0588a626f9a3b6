#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/run_lock.h"

namespace quorvel::platform {

namespace {
thread_local bool busy = false;
}

bool FileLock::held() const { return h_ >= 0; }

void FileLock::release() {
  if (h_ < 0) return;
  // Unlocked before the close: a child forked meanwhile holds a copy of the
  // descriptor until it execs, and the lock belongs to the open file, not to
  // this descriptor.
  flock(static_cast<int>(h_), LOCK_UN);
  close(static_cast<int>(h_));
  h_ = -1;
}

FileLock FileLock::tryLock(const std::string& path) {
  busy = false;
  FileLock l;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return l;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      l.h_ = fd;
      return l;
    }
    if (errno != EINTR) break;
  }
  busy = errno == EWOULDBLOCK;
  close(fd);
  return l;
}

bool FileLock::lastTryWasBusy() { return busy; }

}  // namespace quorvel::platform
