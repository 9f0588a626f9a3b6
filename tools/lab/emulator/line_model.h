// LineModel: the timing of one direction of an emulated line, without I/O.
//
// A frame that arrives at time t meets, in order:
//   1. random loss with probability lossPct / 100;
//   2. a FIFO served at rateBps, charged for every byte of the link-layer
//      frame (as a kernel token-bucket shaper counts them); a frame that
//      would wait, including its own serialisation, longer than bufferNs is
//      dropped at the tail;
//   3. a propagation delay of delayNs plus a uniform draw in
//      [-jitterNs, +jitterNs]; a frame never leaves before the one ahead of
//      it, so jitter does not reorder (as on a real serial path).
// admit() returns the frame's delivery time, or nothing when it is dropped.
// Times are nanoseconds on one monotonic clock. Arrival times passed to
// admit() must not decrease. Not thread-safe: one model per direction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

struct LineParams {
  double rateBps = 0;  // 0 = no rate limit (and no queue)
  int64_t delayNs = 0;
  int64_t jitterNs = 0;
  double lossPct = 0;
  int64_t bufferNs = 50'000'000;
};

enum class Verdict { kSent, kLost, kBufferFull };

class LineModel {
 public:
  // Settings may change between frames; the queue already formed is kept.
  void set(const LineParams& p) { p_ = p; }
  const LineParams& params() const { return p_; }

  // uLoss and uJitter are independent draws, uniform in [0, 1), supplied by
  // the caller so that tests can choose them.
  std::optional<int64_t> admit(int64_t arrivalNs, uint32_t frameBytes, double uLoss, double uJitter,
                               Verdict* why = nullptr) {
    if (why) *why = Verdict::kSent;
    if (p_.lossPct > 0 && uLoss * 100.0 < p_.lossPct) {
      if (why) *why = Verdict::kLost;
      return std::nullopt;
    }
    int64_t doneNs = arrivalNs;
    if (p_.rateBps > 0) {
      int64_t backlog = std::max<int64_t>(0, fifoFreeNs_ - arrivalNs);
      int64_t txNs = int64_t(double(frameBytes) * 8e9 / p_.rateBps);
      if (backlog + txNs > p_.bufferNs) {
        if (why) *why = Verdict::kBufferFull;
        return std::nullopt;
      }
      doneNs = std::max(fifoFreeNs_, arrivalNs) + txNs;
      fifoFreeNs_ = doneNs;
    }
    int64_t jitter = p_.jitterNs > 0 ? int64_t((uJitter * 2.0 - 1.0) * double(p_.jitterNs)) : 0;
    int64_t deliver = doneNs + std::max<int64_t>(0, p_.delayNs + jitter);
    deliver = std::max(deliver, lastDeliverNs_);
    lastDeliverNs_ = deliver;
    return deliver;
  }

 private:
  LineParams p_;
  int64_t fifoFreeNs_ = 0;     // when the FIFO finishes the last frame it accepted
  int64_t lastDeliverNs_ = 0;  // delivery time of the last frame accepted
};
