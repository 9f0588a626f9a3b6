#include "speed/download.h"

#include <algorithm>
#include <chrono>

#include "netaccess/http.h"
#include "platform/task_group.h"
#include "result/labels.h"
#include "speed/computer.h"
#include "speed/loaded.h"
#include "speed/rates.h"
#include "speed/tcp_window.h"

namespace quorvel {

namespace {

constexpr int kStreams = 4;
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr int64_t kWarmupNs = 1'200'000'000;
constexpr int64_t kGiveUpNs = 2'000'000'000;
constexpr auto kPauseAfterFailure = std::chrono::milliseconds(100);
constexpr auto kPauseAfterErrorStatus = std::chrono::milliseconds(200);
// Downloads the endpoint over and over on its own connections until the
// attempt ends. The pauses end early when the attempt does, so a give-up
// never waits for them.
void downStream(const Context& attempt, const std::string& url, countWriter sink, TcpSlot& slot) {
  auto mark = slot.markThread();
  Transport tr = newTransport();
  while (!attempt.done()) {
    std::string err;
    auto req = newRequest(attempt, "GET", url, nullptr, &err);
    if (!req) {
      attempt.sleepFor(kPauseAfterFailure);
      continue;
    }
    bool errorStatus = false;
    Outcome out = tr.send(*req, Handlers{
                                    [&](const Response& r) {
                                      errorStatus = r.status >= kErrorStatus;
                                      return !errorStatus;
                                    },
                                    [&](const char* data, size_t len) {
                                      sink.Write(data, len);
                                      return true;
                                    },
                                    [&](uintptr_t s, bool viaProxy) {
                                      if (s == kNoSocket) slot.detach(0);
                                      else slot.attach(s, viaProxy);
                                    },
                                });
    slot.detach(0);  // the transport may close the socket from here on
    if (!out.gotResponse) attempt.sleepFor(kPauseAfterFailure);
    else if (errorStatus) attempt.sleepFor(kPauseAfterErrorStatus);
  }
}  // the transport's connections close before the sampler may resume

}  // namespace

size_t countWriter::Write(const char*, size_t len) const {
  n->fetch_add(static_cast<int64_t>(len), std::memory_order_relaxed);
  return len;
}

std::optional<double> rateAfterWarmup(int64_t total, int64_t elapsedNs, int64_t warmBytes, int64_t warmNs) {
  if (total <= 0 || warmNs == 0 || elapsedNs <= warmNs) return std::nullopt;
  return mbpsFrom(total - warmBytes, elapsedNs - warmNs);
}

bool DownSampler::tick(int64_t elapsedNs, int64_t seen) {
  if (warmNs == 0 && elapsedNs >= kWarmupNs) {
    warmNs = elapsedNs;
    warmBytes = seen;
  }
  return elapsedNs >= kGiveUpNs && seen == 0;
}

std::pair<BWResult, bool> downAttempt(const Context& ctx, const std::string& url, int streams,
                                      std::chrono::milliseconds budget, LoadedProbe* probe, ComputerWatch* watch) {
  BWResult r;
  r.URL = url;
  r.Streams = streams;
  Context attempt = ctx.withTimeout(budget);
  std::atomic<int64_t> counter{0};

  // Stable addresses for the streams' slots, however many start; they
  // outlive the group, which waits for the streams as it goes.
  std::vector<TcpSlot> slots(static_cast<size_t>(std::max(streams, 0)));
  platform::TaskGroup running;
  size_t started = 0;
  // A stream runs until the attempt ends, so it cannot run on this thread,
  // which samples it: with no thread to be had, measure with the streams
  // already running.
  for (int i = 0; i < streams; ++i) {
    TcpSlot& slot = slots[static_cast<size_t>(i)];
    if (!running.runBeside([attempt, &url, &counter, &slot] { downStream(attempt, url, countWriter{&counter}, slot); }))
      break;
    ++started;
  }
  if (started == 0 && streams > 0) {
    attempt.cancel();
    r.Err = labels::kNoThread;
    return {r, false};
  }
  // The computer is looked at with the same instants as the byte count.
  auto lookAt = [&](bool first, int64_t atNs, const std::vector<TcpReading>& readings) {
    if (!watch) return;
    std::vector<std::optional<int64_t>> threads;
    for (size_t i = 0; i < started; ++i) threads.push_back(slots[i].threadNs());
    watch->look(first, atNs, readings, std::move(threads));
  };
  auto joinAll = [&] {
    running.wait();
    if (probe) probe->finish();
  };

  auto start = Clock::now();
  if (probe) probe->begin(start);
  DownSampler sampler;
  auto nextTick = start + kTick;
  while (attempt.sleepUntil(nextTick)) {
    // Late ticks are dropped, not made up for.
    nextTick += kTick;
    if (auto now = Clock::now(); nextTick <= now) nextTick = now + kTick;
    bool warm = sampler.warmNs != 0;
    if (sampler.tick(nanosSince(start), counter.load(std::memory_order_relaxed))) {
      attempt.cancel();
      joinAll();
      r.Err = labels::kNoData;
      return {r, false};
    }
    if (!warm && sampler.warmNs != 0 && watch) {
      std::vector<TcpReading> atWarm;
      for (size_t i = 0; i < started; ++i) atWarm.push_back(slots[i].read(0));
      lookAt(true, sampler.warmNs, atWarm);
    }
  }

  // Bytes that arrive while the streams wind down are not part of the figure.
  int64_t elapsed = nanosSince(start);
  int64_t total = counter.load(std::memory_order_relaxed);
  std::vector<TcpReading> atEnd;
  for (size_t i = 0; i < started; ++i) atEnd.push_back(slots[i].read(0));
  lookAt(false, elapsed, atEnd);
  joinAll();
  r.Tcp = downFigures(atEnd);
  attempt.cancel();
  r.Bytes = total;
  if (auto rate = rateAfterWarmup(total, elapsed, sampler.warmBytes, sampler.warmNs)) {
    r.Mbps = *rate;
    r.OK = r.Mbps > 0;
    return {r, r.OK};
  }
  r.Err = labels::kNoData;
  return {r, false};
}

BWResult measureDown(const Context& ctx, const std::vector<std::string>& urls, LoadedProbe* probe,
                     ComputerWatch* watch) {
  BWResult last;
  // The side task's pool is opened once, before the first attempt and out of
  // its budget, so the stage keeps its length whatever the endpoint does.
  auto stageStart = Clock::now();
  if (probe && !urls.empty()) probe->prepare(stageStart + kDownFirstBudget);
  for (size_t k = 0; k < 2 && k < urls.size(); ++k) {
    // Rounded up: cut to whole ms, the few microseconds since the start
    // would take a whole ms off the stage.
    auto budget = k == 0 ? std::chrono::ceil<std::chrono::milliseconds>(kDownFirstBudget - (Clock::now() - stageStart))
                         : std::chrono::milliseconds(kDownSecondBudget);
    auto [rec, ok] = downAttempt(ctx, urls[k], kStreams, budget, probe, watch);
    if (ok) return rec;
    last = std::move(rec);
  }
  return last;
}

}  // namespace quorvel
