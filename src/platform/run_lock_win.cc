#include <windows.h>

#include <string>

#include "platform/run_lock.h"
#include "platform/wide_win.h"

namespace quorvel::platform {

namespace {

thread_local bool busy = false;

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

bool FileLock::held() const { return h_ != -1; }

void FileLock::release() {
  if (h_ == -1) return;
  // The system drops the locks of a closed handle only "depending on
  // available system resources": an explicit unlock makes the next run's
  // turn come at once.
  OVERLAPPED ov{};
  UnlockFileEx(handleOf(h_), 0, 1, 0, &ov);
  CloseHandle(handleOf(h_));
  h_ = -1;
}

FileLock FileLock::tryLock(const std::string& path) {
  busy = false;
  FileLock l;
  std::wstring w = wideFromUtf8(path);
  if (w.empty()) return l;
  // Shared for reading and writing: the other run must be able to open the
  // file to find out that it is locked. Not inheritable (no security
  // attributes), so a child never keeps the lock alive.
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return l;
  OVERLAPPED ov{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    l.h_ = reinterpret_cast<intptr_t>(h);
    return l;
  }
  DWORD e = GetLastError();
  busy = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
  CloseHandle(h);
  return l;
}

bool FileLock::lastTryWasBusy() { return busy; }

}  // namespace quorvel::platform
