// Latency under load: while stage 3 or stage 4 moves its bulk data, a side
// task sends stage 2's small timed request, one at a time, on a connection of
// its own. What it sees is the line's queue filled by the bulk streams: what a
// call or a game feels while someone else downloads or uploads.
//
// The side connection is opened before the bulk streams start, so no
// handshake is ever timed; its bytes never reach the stage's counters, and
// stopping it takes at most tens of milliseconds, so the stage keeps its
// duration and its figures.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// The endpoint the side task probes: the one stage 2 accepted, else the
// first of the latency list; "" when there is none.
std::string loadedProbeURL(const LatencyResult& idle, const std::vector<std::string>& pingURLs);

// Fixed values of the side task.
struct LoadedTiming {
  std::chrono::milliseconds settle{1000};      // no probe before this long after the streams start
  std::chrono::milliseconds spacing{100};      // probe starts at least this far apart
  std::chrono::milliseconds probeBudget{2000};  // a probe without an answer by then is lost
};

// One side task, owned by the stage that runs the bulk streams. A stage with
// several attempts brackets each of them; the record is that of the last
// bracket, which is the attempt the stage reports.
//
//   LoadedProbe probe(ctx, url);
//   probe.prepare();       // before the bulk streams: opens the connection
//   probe.begin(start);    // the streams were started at `start`
//   ...                    // the stage measures
//   probe.finish();        // the streams have stopped
//   LatencyResult r = probe.result();
//
// An empty URL makes every step a no-op and the record the all-zero one. All
// steps are called from the stage's thread; the probing runs on a task of its
// own between begin and finish.
class LoadedProbe {
 public:
  LoadedProbe(const Context& ctx, std::string url, LoadedTiming timing = {});
  ~LoadedProbe();  // finishes a bracket still open
  LoadedProbe(const LoadedProbe&) = delete;
  LoadedProbe& operator=(const LoadedProbe&) = delete;

  // Starts a new record and makes sure the side connection is open, with
  // stage 2's two untimed warm-up requests (2 s for both). When the first of
  // them gets no answer the bracket probes nothing.
  void prepare();
  // Starts the probing task; its first probe goes out `settle` after start.
  void begin(Clock::time_point start);
  // Stops the probing: a probe still waiting for its answer is abandoned and
  // counts neither as a sample nor as lost. Returns within tens of ms.
  void finish();
  // The record of the last bracket: OK from 5 samples on, with stage 2's
  // median and jitter.
  LatencyResult result() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
