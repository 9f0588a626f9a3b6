// Latency under load: while stage 3 or stage 4 moves its bulk data, a side
// task sends stage 2's small timed request on connections of its own. What it
// sees is the line's queue filled by the bulk streams: what a call or a game
// feels while someone else downloads or uploads.
//
// The probes go out on a fixed clock, one every 200 ms from 1 s after the
// streams start until they stop, whether or not the earlier ones were
// answered: a queue that drains and fills again (a sawtooth) is sampled
// evenly over time, not more often in its short moments, as one probe at a
// time would. Each probe holds a connection of its own while it waits, so the
// side task opens a small pool of them before the streams start, over
// HTTP/1.1 and HTTP/2 alike: 11, which covers probes 200 ms apart up to the
// 2 s loss limit with one to spare (the same cover as 20 connections at
// 100 ms, at half the connections, handshakes and certificate stores). A
// tick that finds none free is counted as skipped.
//
// No handshake is ever timed: the pool's connections are opened, each with
// one untimed request, before the streams start, and one whose probe was cut
// is opened again untimed before it takes another tick. A probe that still
// had to open a connection (the endpoint closed it after answering) is
// neither a sample nor lost. The probes' bytes never reach the stage's
// counters, and stopping them takes at most tens of milliseconds.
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

// Whether stage 2 got any answer from the endpoint: a timed sample, or a
// timed request lost after its warm-up was answered. Without one, the side
// task opens nothing and its stage loses no time to it.
bool loadedEndpointAnswered(const LatencyResult& idle, const std::string& url);

// Fixed values of the side task.
struct LoadedTiming {
  std::chrono::milliseconds settle{1000};       // the first tick, after the streams start
  std::chrono::milliseconds spacing{200};       // between ticks
  std::chrono::milliseconds probeBudget{2000};  // a probe without an answer by then is lost
  // The pool's opening, taken from the stage's own budget.
  std::chrono::milliseconds prepareBudget{1000};
  // The pool: a probe holds its connection at most probeBudget, so this many
  // cover the ticks of that span and one more for the scheduler's slack.
  int connections = 11;
};

// The censored median: the upper median (speed/latency.h) of the samples and
// `lost` values of `lostMs` together; 0 when there is none.
double censoredMedian(const std::vector<double>& samples, int64_t lost, double lostMs);

// The figures a bracket of probing collected, in the order the ticks went out.
struct LoadedTally {
  std::vector<std::pair<int64_t, double>> answered;  // (tick, ms)
  int64_t lost = 0;
  int64_t skipped = 0;
  int64_t reopened = 0;
};

// The direction's record from the figures: see LoadedWay (result.h).
// `loadMoved`: the stage's streams moved data in the bracket; `probed`: the
// pool was opened and answered (false leaves the record with "no answer").
LoadedWay loadedRecord(const std::string& url, bool probed, const LoadedTally& tally, bool loadMoved,
                       const LoadedTiming& timing = {});

// One side task, owned by the stage that runs the bulk streams. A stage with
// several attempts brackets each of them; the record is that of the last
// bracket, which is the attempt the stage reports.
//
//   LoadedProbe probe(ctx, url, answered);
//   probe.prepare(deadline); // once, before the first streams: opens the pool
//   probe.begin(start);      // the streams were started at `start`
//   ...                      // the stage measures
//   probe.finish();          // the streams have stopped
//   LoadedWay r = probe.result(stage.OK);
//
// An empty URL makes every step a no-op and the record the all-zero one (with
// "no load" when the stage moved nothing). All steps are called from the
// stage's thread; the probing runs on tasks of its own between begin and
// finish.
class LoadedProbe {
 public:
  // `answered`: loadedEndpointAnswered for this endpoint; false opens nothing.
  LoadedProbe(const Context& ctx, std::string url, bool answered = true, LoadedTiming timing = {});
  ~LoadedProbe();  // finishes a bracket still open and closes the pool
  LoadedProbe(const LoadedProbe&) = delete;
  LoadedProbe& operator=(const LoadedProbe&) = delete;

  // Opens the pool, each connection with one untimed request, all at once;
  // returns when every one answered or failed, at `deadline` or after
  // prepareBudget, whichever is first. Once per probe: later calls return at
  // once.
  void prepare(Clock::time_point deadline = Clock::time_point::max());
  // Starts a new record and the probe clock; its first tick is `settle`
  // after start.
  void begin(Clock::time_point start);
  // Stops the clock: a probe still waiting for its answer is abandoned and
  // counts neither as a sample nor as lost. Returns within tens of ms.
  void finish();
  // The record of the last bracket; `loadMoved` says whether the stage's
  // streams moved data.
  LoadedWay result(bool loadMoved) const;
  // The figures of the last bracket as they stand.
  LoadedTally tally() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
