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
// What loopbackTransfer counts, the same on every system: each platform's
// receiving loop hands it every whole record as it lands. onRecord must
// outlive the count.
class LoopbackCount {
 public:
  LoopbackCount(std::chrono::nanoseconds budget, int64_t maxBytes,
                const std::function<bool(std::string_view)>& onRecord)
      : budget_(budget), maxBytes_(maxBytes), onRecord_(onRecord) {}
  // One whole record arrived now; false once the run is to end.
  bool arrived(std::string_view record);
  // The run without the first record, which arrived at the clock's start;
  // empty when no time passed between the first record and the last.
  std::optional<LoopbackRun> run() const;

 private:
  std::chrono::nanoseconds budget_;
  int64_t maxBytes_;
  const std::function<bool(std::string_view)>& onRecord_;
  LoopbackRun run_;
  int64_t recordBytes_ = 0;
  std::chrono::steady_clock::time_point first_{};
};

std::optional<LoopbackRun> loopbackTransfer(std::string_view record, std::chrono::nanoseconds budget,
                                            int64_t maxBytes, const std::function<bool(std::string_view)>& onRecord);

}  // namespace quorvel::platform
