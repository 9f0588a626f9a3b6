#include "netaccess/send_pace.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr auto kSpan = std::chrono::milliseconds(50);
// A block is about 5 ms of sending, between 1 KiB and libcurl's upload
// buffer: at 1 Mbit/s a 3.5 s reading moves in steps of a quarter of a
// percent, at 1 Gbit/s each wake-up hands over 64 KiB.
constexpr double kBlockSeconds = 0.005;
constexpr size_t kMinBlock = 1024;
// The kernel keeps about 10 ms of sending unsent: enough to ride out a late
// wake-up, little enough to be a small share of any reading.
constexpr double kUnsentSeconds = 0.010;
constexpr int kMinUnsent = 4096;
constexpr int kMaxUnsent = 1 << 20;

}  // namespace

size_t paceBlock(double bytesPerSecond) {
  double b = std::clamp(bytesPerSecond * kBlockSeconds, static_cast<double>(kMinBlock), static_cast<double>(kMaxBodyBlock));
  return static_cast<size_t>(b) / kMinBlock * kMinBlock;
}

int paceUnsent(double bytesPerSecond) {
  return static_cast<int>(
      std::clamp(bytesPerSecond * kUnsentSeconds, static_cast<double>(kMinUnsent), static_cast<double>(kMaxUnsent)));
}

bool SendPace::note(int64_t handed, Clock::time_point now) {
  if (spanStart == Clock::time_point{}) {
    spanStart = now;
    spanBytes = handed;
    return false;
  }
  if (now - spanStart < kSpan) return false;
  double secs = std::chrono::duration<double>(now - spanStart).count();
  double rate = static_cast<double>(handed - spanBytes) / secs;
  spanStart = now;
  spanBytes = handed;
  size_t b = paceBlock(rate);
  int u = paceUnsent(rate);
  bool changed = b != block || u != unsentBytes;
  block = b;
  unsentBytes = u;
  return changed;
}

}  // namespace quorvel
