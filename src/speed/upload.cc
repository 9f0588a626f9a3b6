/*
 * Sends one pseudo-random block over and over on parallel POST streams until a fixed stop instant,
 * and works out the upload rate. The streams' threads add to atomic byte counters, while the
 * calling thread reads these and the TCP slots at both edges of a window and then waits for the
 * streams to end. The rate comes from acknowledged bytes when upWindow can supply them, else from
 * the bytes handed over. A side task's pool is opened before the streams start, and its probing
 * ends after the last of them.
 */
#include "speed/upload.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "netaccess/http.h"
#include "platform/task_group.h"
#include "result/labels.h"
#include "speed/computer.h"
#include "speed/loaded.h"
#include "speed/rates.h"
#include "speed/tcp_window.h"

namespace quorvel {

namespace {

constexpr int kStreams = 3;
constexpr size_t kPayloadBytes = 32768;
constexpr uint32_t kMultiplier = 1664525;
constexpr uint32_t kIncrement = 1013904223;
constexpr auto kSendWindow = std::chrono::milliseconds(4500);
constexpr auto kFirstReading = std::chrono::seconds(1);
constexpr size_t kDrainBytes = 4096;
constexpr double kChoiceFactor = 0.7;

void upStream(const Context& stage, const std::string& url, upReader reader, std::atomic<int32_t>& successes,
              TcpSlot& slot) {
  // Declared first so that it is destroyed last: the thread's time then includes tearing down the
  // request and the transport.
  auto mark = slot.markThread();
  Transport tr = newTransport();
  auto handed = [&reader] { return reader.mine->load(std::memory_order_relaxed); };
  std::string err;
  auto req = newRequest(
      stage, "POST", url, [reader](char* dst, size_t cap, bool& eof) { return reader.Read(dst, cap, eof); }, &err);
  if (!req) return;
  req->setHeader("Content-Type", "application/octet-stream");
  int status = 0;
  size_t drained = 0;
  Outcome out = tr.send(*req, Handlers{
                                  [&](const Response& r) {
                                    status = r.status;
                                    // Only an answer below the error status marks the slot,
                                    // because its reading sets the ratio of body to TCP bytes,
                                    // which assumes the server took the whole body.
                                    if (status < kErrorStatus) slot.answer(handed());
                                    return true;
                                  },
                                  [&](const char*, size_t len) {
                                    drained += len;
                                    // Returning false ends the reading, so a long reply cannot
                                    // hold the stream up once 4096 bytes have come.
                                    return drained < kDrainBytes;
                                  },
                                  [&](uintptr_t s, bool viaProxy) {
                                    if (s == kNoSocket) slot.detach(handed());
                                    else slot.attach(s, viaProxy);
                                  },
                              });
  // Does nothing if the transport has already reported the close, as the slot then holds no
  // socket.
  slot.detach(handed());  // before the transport may close the socket
  if (out.gotResponse && status < kErrorStatus) successes.fetch_add(1);
}

}  // namespace

std::vector<char> uploadPayload(uint32_t seed) {
  std::vector<char> out(kPayloadBytes);
  uint32_t a = seed;
  for (auto& b : out) {
    a = a * kMultiplier + kIncrement;  // unsigned: wraps modulo 2^32
    // The top byte is taken because the low bits of such a generator repeat after short cycles.
    // Seed 0 gives 1013904223 first, hence byte 60.
    b = static_cast<char>(a >> 24);
  }
  return out;
}

// The whole-run rate o replaces the window rate m only when it is below 70% of m: for m = 100, an
// o of 60 is returned, but an o of 80 leaves 100.
double chooseUploadRate(double m, double o) { return kChoiceFactor * m > o ? o : m; }

// With 7,000,000 bytes between edges 3.5 s apart, m is 16; a total of 8,000,000 answered after 8 s
// makes o 8. As 11.2 is above 8, the result is 8.
double uploadMbps(int64_t b1, int64_t t1Ns, int64_t b2, int64_t t2Ns, int64_t total, int64_t t3Ns) {
  double m = rawMbps(b2 - b1, t2Ns - t1Ns);
  double o = t3Ns > 0 ? rawMbps(total, t3Ns) : 0;
  return roundTo(chooseUploadRate(m, o), 2);
}

// Past the stop instant the body ends, which lets the server answer. Until then each call copies
// from the start of the block and adds the length to the shared count and the stream's own.
size_t upReader::Read(char* dst, size_t cap, bool& eof) const {
  if (Clock::now() > stop) {
    eof = true;
    return 0;
  }
  size_t len = std::min(cap, buf->size());
  std::memcpy(dst, buf->data(), len);
  n->fetch_add(static_cast<int64_t>(len), std::memory_order_relaxed);
  if (mine) mine->fetch_add(static_cast<int64_t>(len), std::memory_order_relaxed);
  return len;
}

BWResult measureUp(const Context& ctx, const std::vector<std::string>& urls, LoadedProbe* probe,
                   ComputerWatch* watch) {
  BWResult r;
  if (urls.empty()) {
    r.Err = labels::kNoEndpoint;
    return r;
  }
  r.URL = urls.front();
  r.Streams = kStreams;

  auto wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The low 32 bits of the wall clock seed the block, so its content differs from run to run.
  const std::vector<char> payload = uploadPayload(static_cast<uint32_t>(wallNs));

  // The side task's pool is opened inside the stage's budget, before the
  // streams, so its set-up takes no time from them and none beyond the stage.
  Context stage = ctx.withTimeout(kUploadBudget);
  if (probe) probe->prepare(stage.deadline());
  // Taken after the pool is open, so that set-up shortens neither the send window nor the measured
  // times.
  auto start = Clock::now();
  auto stop = start + kSendWindow;
  std::atomic<int64_t> counter{0};
  std::atomic<int32_t> successes{0};
  std::array<std::atomic<int64_t>, kStreams> own{};
  std::array<TcpSlot, kStreams> slots;
  // A stream sends until the stop instant, so it cannot run on this thread,
  // which reads it: with no thread to be had, measure with the streams
  // already running.
  platform::TaskGroup running;
  size_t started = 0;
  for (size_t i = 0; i < static_cast<size_t>(kStreams); ++i) {
    upReader reader{&counter, stop, &payload, &own[i]};
    if (!running.runBeside([stage, url = r.URL, reader, &successes, &slot = slots[i]] {
          upStream(stage, url, reader, successes, slot);
        }))
      break;
    // If a later thread cannot be had, the stage goes on with those running; the readings below
    // cover just these.
    ++started;
  }
  if (started == 0) {
    stage.cancel();
    r.Err = labels::kNoThread;
    return r;
  }
  if (probe) probe->begin(start);

  // Sleeps on the stage so that a cancelled caller is not kept waiting.
  // Each reading of the handed-over count comes with the streams' TCP
  // counters, so both figures cover the same window.
  std::vector<UpStreamReadings> tcp(started);
  auto lookAt = [&](bool first, int64_t atNs) {
    if (!watch) return;
    std::vector<TcpReading> readings;
    std::vector<std::optional<int64_t>> threads;
    for (size_t i = 0; i < tcp.size(); ++i) {
      readings.push_back(first ? tcp[i].start : tcp[i].stop);
      threads.push_back(slots[i].threadNs());
    }
    watch->look(first, atNs, readings, std::move(threads));
  };
  stage.sleepFor(kFirstReading);
  // The count is read right before its time, at both edges, to keep each pair close together.
  int64_t b1 = counter.load();
  int64_t t1 = nanosSince(start);
  for (size_t i = 0; i < tcp.size(); ++i) tcp[i].start = slots[i].read(own[i].load());
  lookAt(true, t1);
  if (Clock::now() < stop) stage.sleepUntil(stop);
  int64_t b2 = counter.load();
  int64_t t2 = nanosSince(start);
  for (size_t i = 0; i < tcp.size(); ++i) tcp[i].stop = slots[i].read(own[i].load());
  lookAt(false, t2);

  // The threads hold references to the counters and slots above, so they must end before this
  // function returns. Only now is the total final.
  running.wait();
  int64_t t3 = nanosSince(start);
  int64_t total = counter.load();
  // The uplink's queue stays full until the last stream's response: probing
  // goes on until then.
  if (probe) probe->finish();
  stage.cancel();
  r.Bytes = total;
  // Read after the wait, since a body ends only past the stop instant and its answer normally
  // follows the window's end.
  for (size_t i = 0; i < tcp.size(); ++i) tcp[i].answered = slots[i].answered();
  UpTcpFigures f = upWindow(tcp);
  r.Tcp.Streams = f.streams;
  r.Tcp.RttMs = f.rttMs;
  r.Tcp.RetransPct = f.retransPct;
  r.Tcp.Counted = "handed";

  // One successful stream is enough. The time check keeps the interval that divides the bytes
  // above 0.
  if (successes.load() >= 1 && b2 > 0 && t2 > t1) {
    if (f.ackedBodyBytes) {
      r.Mbps = mbpsFrom(*f.ackedBodyBytes, t2 - t1);
      r.Tcp.Counted = "acked";
    } else {
      // Handed-over bytes may still sit in buffers at the window's end, hence the cross-check
      // against the run up to the last answer.
      r.Mbps = uploadMbps(b1, t1, b2, t2, total, t3);
    }
    r.OK = true;
    return r;
  }
  r.Err = labels::kUploadFailed;
  return r;
}

}  // namespace quorvel
