/*
 * Reads processor time and interface counters from Windows. Times arrive as FILETIME durations in
 * 100 ns units; process and thread times are converted to nanoseconds, while the system-wide ones
 * keep their unit. A thread clock owns a real handle, which moves with the object and is closed by
 * its last holder.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/computer_load.h"

namespace quorvel::platform {

namespace {

// Joins the two 32-bit halves: a high part of 1 and a low part of 5 give 4294967301.
uint64_t ticks(const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

constexpr int64_t kNsPerTick = 100;

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::optional<SystemCpuTimes> systemCpuTimes() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  // The kernel time includes the idle time.
  SystemCpuTimes t;
  t.total = ticks(kernel) + ticks(user);
  // Keeps the unsigned subtraction below from wrapping to a huge busy time. With kernel 900, user
  // 100 and idle 800, the total is 1000 and busy is 200.
  if (t.total < ticks(idle)) return std::nullopt;
  t.busy = t.total - ticks(idle);
  return t;
}

std::optional<int64_t> processCpuNs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
  return static_cast<int64_t>(ticks(kernel) + ticks(user)) * kNsPerTick;
}

ThreadCpuClock::~ThreadCpuClock() {
  // As a handle, -1 is the pseudo handle of the current process, so it cannot be mistaken for one
  // that DuplicateHandle made.
  if (h_ != -1) CloseHandle(handleOf(h_));
}

ThreadCpuClock::ThreadCpuClock(ThreadCpuClock&& o) noexcept : h_(o.h_) { o.h_ = -1; }

ThreadCpuClock& ThreadCpuClock::operator=(ThreadCpuClock&& o) noexcept {
  // Without this test, a move onto itself would close the handle and then forget it.
  if (this != &o) {
    if (h_ != -1) CloseHandle(handleOf(h_));
    h_ = o.h_;
    o.h_ = -1;
  }
  return *this;
}

ThreadCpuClock ThreadCpuClock::current() {
  ThreadCpuClock c;
  // GetCurrentThread gives a pseudo handle that means "the caller" wherever
  // it is used: a real one is needed to ask from another thread.
  HANDLE h = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h,
                      THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0))
    c.h_ = reinterpret_cast<intptr_t>(h);
  return c;
}

std::optional<int64_t> ThreadCpuClock::ns() const {
  if (h_ == -1) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(handleOf(h_), &created, &exited, &kernel, &user)) return std::nullopt;
  return static_cast<int64_t>(ticks(kernel) + ticks(user)) * kNsPerTick;
}

std::optional<InterfaceBytes> interfaceBytes(const Adapter& a) {
  if (a.index == 0) return std::nullopt;
  MIB_IF_ROW2 row{};
  row.InterfaceIndex = a.index;
  if (GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
  // The LUID serves as the id here, where the POSIX build uses ifindex, so ids compare only within
  // one system.
  return InterfaceBytes{row.InOctets, row.OutOctets, row.InterfaceLuid.Value};
}

}  // namespace quorvel::platform
