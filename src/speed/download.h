// Stage 3: raw download bandwidth over 4 parallel streams, with a warm-up
// point at 1.2 s, an early give-up at 2 s without a byte, and a second
// endpoint (shorter budget) when the first attempt gives no rate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// The time budgets of the first and the second attempt.
inline constexpr std::chrono::seconds kDownFirstBudget{6};
inline constexpr std::chrono::seconds kDownSecondBudget{4};

class LoadedProbe;
class ComputerWatch;

// With a probe, each attempt brackets its streams with it (speed/loaded.h),
// so its record is that of the attempt returned. The probe's pool is opened
// once, before the first attempt, and its time comes out of that attempt's
// budget.
// With a watch, each attempt looks at the computer at its warm-up point and
// at its end (speed/computer.h).
BWResult measureDown(const Context& ctx, const std::vector<std::string>& urls, LoadedProbe* probe = nullptr,
                     ComputerWatch* watch = nullptr);

// One attempt; the flag is true exactly when the record's OK is. A probe
// given here must have been prepared already.
std::pair<BWResult, bool> downAttempt(const Context& ctx, const std::string& url, int streams,
                                      std::chrono::milliseconds budget, LoadedProbe* probe = nullptr,
                                      ComputerWatch* watch = nullptr);

// The byte sink every download stream copies its bodies into. A small value:
// copies share the one counter, which changes only by atomic addition.
struct countWriter {
  std::atomic<int64_t>* n = nullptr;
  // Counts the whole block as written; never fails, never blocks.
  size_t Write(const char* data, size_t len) const;
};

// The attempt's sampler, called at every tick with the time since the
// attempt started and the bytes counted so far: notes the warm-up point at
// the first tick at or after 1.2 s, and tells the attempt to give up (true)
// at a tick at or after 2 s while no byte has arrived.
struct DownSampler {
  int64_t warmNs = 0;     // 0 until the warm-up point is noted
  int64_t warmBytes = 0;  // the count at that point
  bool tick(int64_t elapsedNs, int64_t seen);
};

// The attempt's rate in Mbps, two decimals: the bytes after the warm-up point
// over the time after it. Empty when nothing arrived, no warm-up point was
// noted (warmNs 0) or no time passed after it.
std::optional<double> rateAfterWarmup(int64_t total, int64_t elapsedNs, int64_t warmBytes, int64_t warmNs);

}  // namespace quorvel
