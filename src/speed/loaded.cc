#include "speed/loaded.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "netaccess/http.h"
#include "speed/latency.h"

namespace quorvel {

namespace {

constexpr int kWarmups = 2;
constexpr size_t kSamplesNeeded = 5;

// A call that had to open a connection timed a handshake as well: the side
// connection was lost (an HTTP/1.1 server closes it after a cut request), and
// what the call measured is no longer the queue alone.
bool openedConnection(const Outcome& out) { return out.timing.tcpNs >= 0 || out.timing.tlsNs >= 0; }

}  // namespace

std::string loadedProbeURL(const LatencyResult& idle, const std::vector<std::string>& pingURLs) {
  if (idle.OK && !idle.URL.empty()) return idle.URL;
  return pingURLs.empty() ? std::string() : pingURLs.front();
}

struct LoadedProbe::Impl {
  Impl(const Context& c, std::string u, LoadedTiming t) : ctx(c), url(std::move(u)), timing(t) {}

  Context ctx;
  std::string url;
  LoadedTiming timing;
  Transport tr = newTransport();
  bool usable = false;  // the bracket's warm-up got an answer

  Context session = Context::background();  // the running bracket; cancelled by finish
  std::thread task;
  mutable std::mutex mu;  // guards rec while the task runs
  LatencyResult rec;

  void probe(Clock::time_point first) {
    if (!session.sleepUntil(first)) return;
    while (!session.done()) {
      auto sent = Clock::now();
      Context req = session.withTimeout(timing.probeBudget);
      int64_t ns = 0;
      Outcome out = timedExchange(tr, req, url, ns);
      bool cut = session.done();
      req.cancel();
      if (!out.gotResponse && cut) break;  // abandoned when the streams stopped, not lost
      {
        std::lock_guard<std::mutex> lk(mu);
        if (!out.gotResponse) ++rec.Lost;
        else if (!openedConnection(out)) rec.Samples->push_back(msFromNanos(ns));
      }
      session.sleepUntil(sent + timing.spacing);
    }
  }
};

LoadedProbe::LoadedProbe(const Context& ctx, std::string url, LoadedTiming timing)
    : impl_(std::make_unique<Impl>(ctx, std::move(url), timing)) {}

LoadedProbe::~LoadedProbe() { finish(); }

void LoadedProbe::prepare() {
  Impl& m = *impl_;
  finish();
  m.rec = LatencyResult{};
  m.usable = false;
  if (m.url.empty()) return;
  m.rec.URL = m.url;
  m.rec.Samples = std::vector<double>{};
  // Both warm-ups share one probe's budget: a dead endpoint delays the
  // stage by that much at most.
  Context setup = m.ctx.withTimeout(m.timing.probeBudget);
  for (int i = 0; i < kWarmups; ++i) {
    int64_t ns = 0;
    bool got = timedExchange(m.tr, setup, m.url, ns).gotResponse;
    if (i == 0 && !got) break;
    m.usable = true;
  }
  setup.cancel();
}

void LoadedProbe::begin(Clock::time_point start) {
  Impl& m = *impl_;
  if (!m.usable || m.task.joinable()) return;
  m.session = m.ctx.withCancel();
  try {
    m.task = std::thread([&m, first = start + m.timing.settle] { m.probe(first); });
  } catch (const std::system_error&) {
    // No thread to be had: the stage runs without the side task.
  }
}

void LoadedProbe::finish() {
  Impl& m = *impl_;
  m.session.cancel();
  if (m.task.joinable()) m.task.join();
}

LatencyResult LoadedProbe::result() const {
  const Impl& m = *impl_;
  LatencyResult out;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    out = m.rec;
  }
  acceptSamples(out, kSamplesNeeded);
  return out;
}

}  // namespace quorvel
