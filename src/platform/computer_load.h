// What the computer itself does while the bulk stages measure: how busy its
// processors are, how much processor time this program takes, and how many
// bytes the network interface moved in all (the program's and every other
// program's). Linux reads /proc/stat, the process's and threads' clocks and
// /sys/class/net (computer_load_posix.cc); Windows GetSystemTimes,
// GetProcessTimes, GetThreadTimes and GetIfEntry2 (computer_load_win.cc).
// Each reading is empty when the system does not give it (Wine gives some).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/adapters.h"

namespace quorvel::platform {

// Processor time of all processors since boot, in the system's own unit
// (Linux clock ticks, Windows 100 ns): busy is what was not idle.
struct SystemCpuTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};
std::optional<SystemCpuTimes> systemCpuTimes();

// POSIX builds only: the first line of /proc/stat's text. Waiting for I/O
// counts as idle; time the hypervisor took (steal) as busy, since the
// program could not have it either.
std::optional<SystemCpuTimes> systemCpuFromProcStat(const std::string& text);

// This process's processor time, user and kernel, in nanoseconds.
std::optional<int64_t> processCpuNs();

// The processor clock of one thread, taken by the thread itself and read
// from any other while the owner lives (on Windows also after it ended).
class ThreadCpuClock {
 public:
  ThreadCpuClock() = default;
  ~ThreadCpuClock();
  ThreadCpuClock(ThreadCpuClock&& o) noexcept;
  ThreadCpuClock& operator=(ThreadCpuClock&& o) noexcept;
  ThreadCpuClock(const ThreadCpuClock&) = delete;
  ThreadCpuClock& operator=(const ThreadCpuClock&) = delete;
  // The calling thread's clock.
  static ThreadCpuClock current();
  std::optional<int64_t> ns() const;

 private:
  intptr_t h_ = -1;
};

// Bytes the interface received and sent since it came up, each counted with
// its link-layer header, and what the interface is (an index that a new
// interface of the same name does not keep).
struct InterfaceBytes {
  uint64_t rx = 0;
  uint64_t tx = 0;
  uint64_t id = 0;
};
std::optional<InterfaceBytes> interfaceBytes(const Adapter& a);

// POSIX builds only: the same from the sysfs tree under sysClassNet.
std::optional<InterfaceBytes> interfaceBytesFromSys(const std::string& sysClassNet, const std::string& name);

}  // namespace quorvel::platform
