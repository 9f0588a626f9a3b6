/*
 * Turns byte counts and monotonic clock intervals into megabits per second, rounding only in the
 * last step.
 */
#include "speed/rates.h"

#include <chrono>

#include "result/result.h"

namespace quorvel {

int64_t nanosSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

// 1,250,000 bytes in 1e9 ns give 10.0.
double rawMbps(int64_t bytes, int64_t nanos) {
  return 8.0 * static_cast<double>(bytes) / secondsFromNanos(nanos) / 1e6;
}

double mbpsFrom(int64_t bytes, int64_t nanos) { return roundTo(rawMbps(bytes, nanos), 2); }

}  // namespace quorvel
