// A plain TCP transfer over loopback inside the program, for the local
// ceiling (speed/ceiling.h): what the computer's own network stack can move
// right now, with no line in the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel::platform {

struct LoopbackRun {
  int64_t bytes = 0;  // whole records received
  int64_t ns = 0;     // from the first record's arrival to the last one's
};

// A thread of its own sends `record` over and over; the calling thread
// receives whole records and hands each to onRecord, until it returns
// false, the budget has passed since the first record or maxBytes arrived.
// Empty when no loopback connection could be made or nothing arrived.
// Both sockets wait at most a second on each call, so a stalled peer cannot
// hold the run up.
std::optional<LoopbackRun> loopbackTransfer(std::string_view record, std::chrono::nanoseconds budget,
                                            int64_t maxBytes, const std::function<bool(std::string_view)>& onRecord);

}  // namespace quorvel::platform
