/*
 * Reads processor time and interface counters on POSIX systems. The parsers take their text or
 * directory as an argument, and thin wrappers supply the real /proc and /sys paths, so the parsing
 * can run on other input. Clock readings are converted to nanoseconds. A reading that fails gives
 * nullopt, because a zero would pass for a measurement.
 */
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <charconv>
#include <sstream>

#include "platform/computer_load.h"
#include "platform/platform.h"

namespace quorvel::platform {

namespace {

constexpr uint64_t kSmallFileBytes = 4096;

std::optional<uint64_t> readNumber(const std::string& path) {
  std::string text;
  if (!readSmallFile(path, kSmallFileBytes, text)) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is not a digit, so a trailing newline does no
  // harm. A minus sign or a number beyond 64 bits gives an error.
  if (ec != std::errc() || p == text.data()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SystemCpuTimes> systemCpuFromProcStat(const std::string& text) {
  std::istringstream in(text.substr(0, text.find('\n')));
  std::string label;
  in >> label;
  if (label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal (guest time is already
  // inside user and nice).
  uint64_t f[8] = {};
  int n = 0;
  while (n < 8 && in >> f[n]) ++n;
  // The first four columns, up to idle, are required; missing later ones count as 0. For "cpu 100
  // 0 50 800 50 0 0 0" the total is 1000, idle is 800 + 50 = 850 and busy is 150.
  if (n < 4) return std::nullopt;
  SystemCpuTimes t;
  for (int i = 0; i < n; ++i) t.total += f[i];
  uint64_t idle = f[3] + (n > 4 ? f[4] : 0);
  t.busy = t.total - idle;
  return t;
}

std::optional<SystemCpuTimes> systemCpuTimes() {
  std::string text;
  // /proc/stat lists every processor and interrupt: its size grows with them.
  if (!readSmallFile("/proc/stat", 1 << 20, text)) return std::nullopt;
  return systemCpuFromProcStat(text);
}

std::optional<int64_t> processCpuNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A clock id is a plain number that owns nothing, so there is nothing to release.
ThreadCpuClock::~ThreadCpuClock() = default;
ThreadCpuClock::ThreadCpuClock(ThreadCpuClock&& o) noexcept : h_(o.h_) { o.h_ = -1; }
ThreadCpuClock& ThreadCpuClock::operator=(ThreadCpuClock&& o) noexcept {
  h_ = o.h_;
  o.h_ = -1;
  return *this;
}

ThreadCpuClock ThreadCpuClock::current() {
  ThreadCpuClock c;
  clockid_t id;
  // On failure h_ stays -1, the mark of an empty clock, and ns() then gives nullopt.
  if (pthread_getcpuclockid(pthread_self(), &id) == 0) c.h_ = static_cast<intptr_t>(id);
  return c;
}

std::optional<int64_t> ThreadCpuClock::ns() const {
  if (h_ == -1) return std::nullopt;
  timespec ts{};
  // A thread that has ended has no clock any more: the call fails.
  if (clock_gettime(static_cast<clockid_t>(h_), &ts) != 0) return std::nullopt;
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::optional<InterfaceBytes> interfaceBytesFromSys(const std::string& sysClassNet, const std::string& name) {
  // The name must be a single path component: a slash or ".." could lead out of sysClassNet, and
  // an empty name or "." would mean that directory itself.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  std::string dir = joinPath(sysClassNet, name);
  auto rx = readNumber(joinPath(dir, "statistics/rx_bytes"));
  auto tx = readNumber(joinPath(dir, "statistics/tx_bytes"));
  auto id = readNumber(joinPath(dir, "ifindex"));
  if (!rx || !tx || !id) return std::nullopt;
  return InterfaceBytes{*rx, *tx, *id};
}

std::optional<InterfaceBytes> interfaceBytes(const Adapter& a) {
  return interfaceBytesFromSys("/sys/class/net", a.name);
}

}  // namespace quorvel::platform
