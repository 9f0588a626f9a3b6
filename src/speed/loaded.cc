#include "speed/loaded.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "netaccess/http.h"
#include "platform/task_group.h"
#include "result/labels.h"
#include "speed/latency.h"

namespace quorvel {

namespace {

constexpr int64_t kProbesNeeded = 5;
// After a failed opening: a refused connection fails at once and is not
// hammered.
constexpr auto kReopenPause = std::chrono::milliseconds(500);

// A call that had to open a connection timed a handshake as well: what it
// measured is no longer the queue alone.
bool openedConnection(const Outcome& out) { return out.timing.tcpNs >= 0 || out.timing.tlsNs >= 0; }

double msOf(std::chrono::milliseconds d) { return static_cast<double>(d.count()); }

}  // namespace

std::string loadedProbeURL(const LatencyResult& idle, const std::vector<std::string>& pingURLs) {
  if (idle.OK && !idle.URL.empty()) return idle.URL;
  return pingURLs.empty() ? std::string() : pingURLs.front();
}

bool loadedEndpointAnswered(const LatencyResult& idle, const std::string& url) {
  if (url.empty() || idle.URL != url) return false;
  return idle.OK || (idle.Samples && !idle.Samples->empty()) || idle.Lost > 0;
}

double censoredMedian(const std::vector<double>& samples, int64_t lost, double lostMs) {
  std::vector<double> all = samples;
  all.insert(all.end(), static_cast<size_t>(std::max<int64_t>(lost, 0)), lostMs);
  return upperMedian(all);
}

LoadedWay loadedRecord(const std::string& url, bool probed, const LoadedTally& tally, bool loadMoved,
                       const LoadedTiming& timing) {
  LoadedWay r;
  if (url.empty()) {
    r.Err = loadMoved ? labels::kNoEndpoint : labels::kNoLoad;
    return r;
  }
  r.URL = url;
  auto answered = tally.answered;
  std::stable_sort(answered.begin(), answered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  r.Samples = std::vector<double>{};
  for (const auto& [tick, ms] : answered) r.Samples->push_back(ms);
  r.Lost = tally.lost;
  r.Skipped = tally.skipped;
  r.Reopened = tally.reopened;
  const int64_t counted = static_cast<int64_t>(r.Samples->size()) + r.Lost;
  if (!loadMoved) r.Err = labels::kNoLoad;
  else if (!probed) r.Err = labels::kNoAnswer;
  else if (2 * r.Reopened > counted + r.Reopened) r.Err = labels::kClosesConnections;
  else if (counted < kProbesNeeded) r.Err = labels::kTooFewProbes;
  if (!r.Err.empty()) return r;
  r.OK = true;
  r.MedianMs = censoredMedian(*r.Samples, r.Lost, msOf(timing.probeBudget));
  r.JitterMs = jitterOf(*r.Samples);
  return r;
}

namespace {

// One connection of the pool and the task that owns it.
struct Worker {
  Transport tr = newTransport();
  bool warm = false;      // its connection was opened untimed and nothing cut it since
  bool busy = true;       // opening, probing or opening again
  bool tried = false;     // its first opening has ended, either way
  bool assigned = false;  // a tick waits for it
  int64_t tick = 0;
};

}  // namespace

struct LoadedProbe::Impl {
  Impl(const Context& c, std::string u, bool a, LoadedTiming t)
      : life(c.withCancel()), url(std::move(u)), answered(a), timing(t) {}

  Context life;  // every wait of the pool; cancelled when the probe goes
  std::string url;
  bool answered;
  LoadedTiming timing;
  bool prepared = false;

  std::vector<std::unique_ptr<Worker>> pool;
  std::mutex mu;  // guards everything below and the workers' flags
  std::condition_variable cv;
  bool closing = false;
  Context session = Context::background();  // the running bracket; cancelled by finish
  // No thread could be had for the pool's first connection or for the
  // bracket's clock, so no probe could be sent: the record says so.
  bool noPoolThread = false;
  bool noClockThread = false;
  int64_t inFlight = 0;  // probes of the bracket not yet tallied
  LoadedTally rec;
  // Last, so that they are gone before anything their tasks use.
  platform::TaskGroup workers;
  platform::TaskGroup clock;

  // Opens the worker's connection with one untimed request, again after a
  // quick failure, until it answers or the probe goes.
  void open(Worker& w) {
    for (;;) {
      Context c = life.withTimeout(timing.probeBudget);
      int64_t ns = 0;
      bool got = timedExchange(w.tr, c, url, ns).gotResponse;
      c.cancel();
      {
        std::lock_guard<std::mutex> lk(mu);
        w.tried = true;
        w.warm = got;
        if (got || closing) {
          w.busy = false;
          cv.notify_all();
          return;
        }
        cv.notify_all();
      }
      // Quick failures (a refused connection) are not retried at once.
      if (!life.sleepFor(kReopenPause)) {
        std::lock_guard<std::mutex> lk(mu);
        w.busy = false;
        return;
      }
    }
  }

  void work(Worker& w) {
    open(w);
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return closing || w.assigned; });
      if (closing) return;
      w.assigned = false;
      const int64_t tick = w.tick;
      Context sess = session;
      lk.unlock();

      Context req = sess.withTimeout(timing.probeBudget);
      int64_t ns = 0;
      Outcome out = timedExchange(w.tr, req, url, ns);
      bool cut = sess.done();
      req.cancel();
      double ms = msFromNanos(ns);

      lk.lock();
      if (!out.gotResponse && cut) {
        // abandoned when the streams stopped: neither a sample nor lost
      } else if (!out.gotResponse || ms > msOf(timing.probeBudget)) {
        ++rec.lost;
      } else if (openedConnection(out)) {
        ++rec.reopened;
      } else {
        rec.answered.emplace_back(tick, ms);
      }
      --inFlight;
      cv.notify_all();
      if (!out.gotResponse) {
        // A cut request may have closed the connection: open it again,
        // untimed, before this worker takes another tick.
        w.warm = false;
        lk.unlock();
        open(w);
        lk.lock();
      } else {
        w.busy = false;
      }
    }
  }

  // The probe clock of one bracket.
  void tick(Context sess, Clock::time_point first) {
    for (int64_t k = 0;; ++k) {
      if (!sess.sleepUntil(first + k * timing.spacing)) return;
      std::lock_guard<std::mutex> lk(mu);
      if (sess.done()) return;
      Worker* free = nullptr;
      for (auto& w : pool)
        if (!w->busy && w->warm) {
          free = w.get();
          break;
        }
      if (!free) {
        ++rec.skipped;
        continue;
      }
      free->busy = true;
      free->assigned = true;
      free->tick = k;
      ++inFlight;
      cv.notify_all();
    }
  }

  void stopBracket() {
    session.cancel();
    clock.wait();
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return inFlight == 0; });
  }
};

LoadedProbe::LoadedProbe(const Context& ctx, std::string url, bool answered, LoadedTiming timing)
    : impl_(std::make_unique<Impl>(ctx, std::move(url), answered, timing)) {}

LoadedProbe::~LoadedProbe() {
  Impl& m = *impl_;
  m.stopBracket();
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.closing = true;
  }
  m.life.cancel();
  m.cv.notify_all();
  m.workers.wait();
}

void LoadedProbe::prepare(Clock::time_point deadline) {
  Impl& m = *impl_;
  if (m.prepared) return;
  m.prepared = true;
  if (m.url.empty() || !m.answered) return;
  for (int i = 0; i < m.timing.connections; ++i) {
    auto w = std::make_unique<Worker>();
    // A worker waits for the clock's ticks until the probe goes, so it
    // cannot run here: with no thread to be had, probe with the connections
    // already opening.
    Worker* raw = w.get();
    if (!m.workers.runBeside([&m, raw] { m.work(*raw); })) {
      m.noPoolThread = m.pool.empty();
      break;
    }
    std::lock_guard<std::mutex> lk(m.mu);
    m.pool.push_back(std::move(w));
  }
  auto until = std::min(deadline, Clock::now() + m.timing.prepareBudget);
  std::unique_lock<std::mutex> lk(m.mu);
  // Whatever is not open by then goes on opening while the streams run.
  m.cv.wait_until(lk, until, [&] {
    return m.life.done() ||
           std::all_of(m.pool.begin(), m.pool.end(), [](const auto& w) { return w->tried; });
  });
}

void LoadedProbe::begin(Clock::time_point start) {
  Impl& m = *impl_;
  m.stopBracket();
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.rec = LoadedTally{};
    m.noClockThread = false;
    if (m.pool.empty()) return;
    m.session = m.life.withCancel();
  }
  // The clock ticks until finish, so it cannot run here: with no thread to
  // be had the stage runs without the side task.
  if (!m.clock.runBeside([&m, sess = m.session, first = start + m.timing.settle] { m.tick(sess, first); }))
    m.noClockThread = true;
}

void LoadedProbe::finish() { impl_->stopBracket(); }

LoadedTally LoadedProbe::tally() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->rec;
}

LoadedWay LoadedProbe::result(bool loadMoved) const {
  const Impl& m = *impl_;
  LoadedWay r = loadedRecord(m.url, m.answered && m.prepared && !m.pool.empty(), tally(), loadMoved, m.timing);
  // Not "no answer" nor "too few probes": the endpoint was never asked.
  if (!r.OK && r.Err != labels::kNoLoad && (m.noPoolThread || m.noClockThread)) r.Err = labels::kNoThread;
  return r;
}

}  // namespace quorvel
