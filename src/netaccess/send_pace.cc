#include "netaccess/send_pace.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr auto kSpan = std::chrono::milliseconds(50);
// A block is about 5 ms of sending, between 16 KiB and libcurl's upload
// buffer. Smaller blocks cost more than they give: on the lab's 1 Mbit/s
// line 1-8 KiB blocks read 2-6 % lower than 16 KiB ones, from the HTTP/2
// and TLS framing of each block and the short segments it sends.
constexpr double kBlockSeconds = 0.005;
constexpr size_t kMinBlock = 16384;
// The kernel keeps about 10 ms of sending unsent, at least 16 KiB: with
// 4 KiB the lab's 1 Mbit/s line read 5 % low, the socket sending short
// segments between wake-ups.
constexpr double kUnsentSeconds = 0.010;
constexpr int kMinUnsent = 16384;
constexpr int kMaxUnsent = 1 << 20;

}  // namespace

size_t paceBlock(double bytesPerSecond) {
  double b = std::clamp(bytesPerSecond * kBlockSeconds, static_cast<double>(kMinBlock), static_cast<double>(kMaxBodyBlock));
  return static_cast<size_t>(b) / 1024 * 1024;  // whole KiB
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
