// How finely a request body is handed to the connection, following the rate
// at which the connection takes it. Not thread-safe: one per transfer.
//
// Slow lines keep the smallest blocks and unsent backlog that still fill
// the line; fast lines get large blocks and a backlog of a few milliseconds,
// so that each wake-up moves many bytes and the CPU cost per gigabyte stays
// low.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netaccess/context.h"

namespace quorvel {

// The largest block handed over at once.
constexpr size_t kMaxBodyBlock = 65536;

struct SendPace {
  // What the body source is asked for at most, and the socket's unsent
  // backlog; both start at the sizes of an unknown rate.
  size_t block = 16384;
  int unsentBytes = 16384;

  // Notes the body's running byte count; every 50 ms it sets block and
  // unsentBytes from the rate over that span and returns true when either
  // changed.
  bool note(int64_t handed, Clock::time_point now);

  Clock::time_point spanStart{};
  int64_t spanBytes = 0;
};

// The block and backlog sizes for a sending rate in bytes per second.
size_t paceBlock(double bytesPerSecond);
int paceUnsent(double bytesPerSecond);

}  // namespace quorvel
