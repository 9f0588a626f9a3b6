// What a lock does as a value, the same on every system: -1 is no handle,
// and the platform files say what a handle is and how it is let go.
#include "platform/run_lock.h"

namespace quorvel::platform {

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& o) noexcept : h_(o.h_) { o.h_ = -1; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    h_ = o.h_;
    o.h_ = -1;
  }
  return *this;
}

}  // namespace quorvel::platform
