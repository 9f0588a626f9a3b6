// An exclusive lock on a file that the operating system itself drops when
// the holder ends, however it ends (a crash or a killed process included):
// flock on Linux, LockFileEx on Windows. Two runs of the program hold it in
// turn, so neither measures the line while the other loads it.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const;
  // Unlocks and closes now; the destructor does the same.
  void release();

  // One try, never waiting: opens (creating it when needed, mode 0600 on
  // POSIX) and locks the file at path. Not held when another holder has it,
  // or when the file cannot be opened.
  static FileLock tryLock(const std::string& path);
  // Whether a failed try was because someone holds the lock (as opposed to
  // a file that could not be opened at all).
  static bool lastTryWasBusy();

 private:
  intptr_t h_ = -1;
};

}  // namespace quorvel::platform
