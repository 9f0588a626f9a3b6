// Stage 4: raw upload bandwidth: 3 POST streams of a repeated pseudo-random
// payload until a common stop instant 4.5 s after the start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// The stage's whole time.
inline constexpr std::chrono::milliseconds kUploadBudget{7500};

class LoadedProbe;
class ComputerWatch;

// With a probe, the streams are bracketed by it (speed/loaded.h).
// With a watch, the computer is looked at with the same two readings
// (speed/computer.h).
BWResult measureUp(const Context& ctx, const std::vector<std::string>& urls, LoadedProbe* probe = nullptr,
                   ComputerWatch* watch = nullptr);

// With TCP's counters read on every stream (no proxy), Mbps is the body
// bytes the server acknowledged between the readings at 1 s and at the stop
// instant, over that time (speed/tcp_window.h), and Tcp.Counted is "acked";
// otherwise the count of bytes handed over decides, and it is "handed".

// The 32,768-byte payload from the linear congruential generator with this seed.
std::vector<char> uploadPayload(uint32_t seed);

// The rate reported from the reading between 1 s and the stop (m) and the
// whole-stage rate (o): o when 0.7 x m > o, else m.
double chooseUploadRate(double m, double o);

// The stage's figure in Mbps, two decimals, from the readings at 1 s (b1 at
// t1), at the stop instant (b2 at t2) and after the last stream (total at t3);
// times in nanoseconds since the start.
double uploadMbps(int64_t b1, int64_t t1Ns, int64_t b2, int64_t t2Ns, int64_t total, int64_t t3Ns);

// The body of one upload stream: the head of the shared payload, over and
// over, until the stop instant. Counts what it hands to the HTTP client.
struct upReader {
  std::atomic<int64_t>* n = nullptr;
  Clock::time_point stop;
  const std::vector<char>* buf = nullptr;
  // The stream's own count beside the stage's, when given: what scales its
  // TCP counters to body bytes.
  std::atomic<int64_t>* mine = nullptr;
  // One copy and one atomic addition per call, no allocation; 0 with eof
  // set once the stop instant has passed.
  size_t Read(char* dst, size_t cap, bool& eof) const;
};

}  // namespace quorvel
