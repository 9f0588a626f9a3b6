#include "speed/latency.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "netaccess/http.h"

namespace quorvel {

namespace {

constexpr auto kPause = std::chrono::milliseconds(40);
constexpr int kMaxRequests = 14;
constexpr int kWarmups = 2;
constexpr size_t kDrainBytes = 4096;
constexpr size_t kSamplesNeeded = 3;
constexpr size_t kJitterKeepsAllUpTo = 5;

}  // namespace

Outcome timedExchange(Transport& tr, const Context& reqCtx, const std::string& url, int64_t& elapsedNs) {
  std::string err;
  auto req = newRequest(reqCtx, "GET", url, nullptr, &err);
  auto start = Clock::now();
  Outcome out;
  if (req) {
    // Drained only so far that the server's answer is complete for small
    // endpoints; a larger one is cut rather than timed as a download.
    size_t drained = 0;
    out = tr.send(*req, Handlers{
                            [](const Response&) { return true; },
                            [&](const char*, size_t len) {
                              drained += len;
                              return drained < kDrainBytes;
                            },
                        });
  }
  elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return out;
}

bool acceptSamples(LatencyResult& rec, size_t needed) {
  if (!rec.Samples || rec.Samples->size() < needed) return false;
  rec.MedianMs = upperMedian(*rec.Samples);
  rec.JitterMs = jitterOf(*rec.Samples);
  rec.OK = true;
  return true;
}

double upperMedian(const std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 2];
}

double jitterOf(const std::vector<double>& samples) {
  std::vector<double> s = samples;
  if (s.size() > kJitterKeepsAllUpTo) {
    // max_element returns the first of equal largest values: one outlier
    // (a retransmission, a stall) must not dominate the figure, two may.
    s.erase(std::max_element(s.begin(), s.end()));
  }
  if (s.size() < 2) return 0;
  double sum = 0;
  for (size_t i = 1; i < s.size(); ++i) sum += std::fabs(s[i] - s[i - 1]);
  return roundTo(sum / static_cast<double>(s.size() - 1), 1);
}

LatencyResult measureLatency(const Context& ctx, const std::vector<std::string>& urls) {
  Context stage = ctx.withTimeout(kLatencyBudget);
  LatencyResult fallback;

  for (const auto& url : urls) {
    LatencyResult rec;
    rec.URL = url;
    rec.Samples = std::vector<double>{};
    {
      Transport tr = newTransport();
      for (int i = 0; i < kMaxRequests && !stage.done(); ++i) {
        Context reqCtx = stage.withTimeout(kLatencyRequestBudget);
        int64_t elapsedNs = 0;
        bool got = timedExchange(tr, reqCtx, url, elapsedNs).gotResponse;
        reqCtx.cancel();
        if (i == 0 && !got) break;  // an endpoint that cannot answer once is not waited for
        if (i < kWarmups) continue;
        if (got) rec.Samples->push_back(msFromNanos(elapsedNs));
        else ++rec.Lost;
        // The caller's context, not the stage's: the pause after the last
        // request may run past the stage deadline, but never past a cancel.
        ctx.sleepFor(kPause);
      }
    }  // the endpoint's connections close here, before the next one is tried

    if (acceptSamples(rec, kSamplesNeeded)) {
      stage.cancel();
      return rec;
    }
    fallback = std::move(rec);
  }
  stage.cancel();
  return fallback;
}

}  // namespace quorvel
