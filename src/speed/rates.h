// What the bandwidth stages share: the rate from a byte count over an
// interval, the status from which an answer is an error page rather than the
// data asked for, and elapsed time on the monotonic clock.
#pragma once

#include <cstdint>

#include "netaccess/context.h"

namespace quorvel {

// An answer with this status or above carries an error page: its bytes are
// not the line's data and a stream pauses before asking again.
inline constexpr int kErrorStatus = 400;

// Nanoseconds on the monotonic clock since t.
int64_t nanosSince(Clock::time_point t);

// 8 x bytes / seconds / 1e6, not rounded; the caller rounds what it records.
double rawMbps(int64_t bytes, int64_t nanos);

// 8 x bytes / seconds / 1e6, rounded to two decimals.
double mbpsFrom(int64_t bytes, int64_t nanos);

}  // namespace quorvel
