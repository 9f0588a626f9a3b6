/*
 * Follows each stream's socket through attach, answer and detach, reads its TCP counters on the
 * way, and turns the readings into figures for the measuring window. A slot keeps a running wire
 * total: the closed connections' bytes sit in one sum, and a live reading adds the open
 * connection's to it. The stream's thread and the sampler share a slot, so its state is guarded by
 * one mutex. The window functions work on finished readings and take no lock.
 */
#include "speed/tcp_window.h"

#include "netaccess/http.h"
#include "speed/computer.h"

namespace quorvel {

namespace {

constexpr double kLeastBodyShare = 0.5;

// A stream's counters at one edge; a stream with no connection yet had
// nothing counted.
platform::TcpCounters at(const TcpReading& r) { return r.counters.value_or(platform::TcpCounters{}); }

// A counter that dropped means the two readings are not of one connection counting on, and the
// difference would come out negative.
bool ranBackwards(const platform::TcpCounters& a, const platform::TcpCounters& b) {
  return b.acked < a.acked || b.sent < a.sent || b.out < a.out || b.resent < a.resent;
}

}  // namespace

std::optional<double> bodyShare(const TcpReading& r) {
  if (r.failed || !r.counters) return std::nullopt;
  // Unsent bytes count too, since they were already handed over: 900,000 handed against 950,000
  // sent and 50,000 unsent is a share of 0.9.
  int64_t tcpBytes = r.counters->sent + r.counters->unsent;
  if (tcpBytes <= 0 || r.handed <= 0) return std::nullopt;
  double share = static_cast<double>(r.handed) / static_cast<double>(tcpBytes);
  if (share > 1.0 || share < kLeastBodyShare) return std::nullopt;
  return share;
}

UpTcpFigures upWindow(const std::vector<UpStreamReadings>& streams) {
  UpTcpFigures f;
  // One unusable stream clears this and with it ackedBodyBytes, yet the resent share and the round
  // trip still come from the other streams.
  bool complete = !streams.empty();
  int64_t out = 0, resent = 0;
  double rttSum = 0;
  int rttCount = 0;
  double shareSum = 0;
  int shareCount = 0;
  std::vector<std::optional<double>> shares;
  std::vector<int64_t> acked;
  for (const auto& s : streams) {
    if (s.start.failed || s.stop.failed) {
      complete = false;
      shares.emplace_back();
      acked.push_back(0);
      continue;
    }
    auto a = at(s.start), b = at(s.stop);
    if (ranBackwards(a, b)) {
      complete = false;
      shares.emplace_back();
      acked.push_back(0);
      continue;
    }
    if (s.stop.counters) ++f.streams;
    out += b.out - a.out;
    resent += b.resent - a.resent;
    if (s.stop.counters && b.rttUs > 0) {
      rttSum += static_cast<double>(b.rttUs);
      ++rttCount;
    }
    acked.push_back(b.acked - a.acked);
    std::optional<double> share = s.answered ? bodyShare(*s.answered) : std::nullopt;
    if (share) {
      shareSum += *share;
      ++shareCount;
    }
    shares.push_back(share);
  }
  if (out > 0) f.retransPct = 100.0 * static_cast<double>(resent) / static_cast<double>(out);
  if (rttCount > 0) f.rttMs = rttSum / rttCount / 1000.0;
  if (!complete || shareCount == 0) return f;
  double meanShare = shareSum / shareCount;
  double body = 0;
  // A stream without a share of its own takes the mean: 1,000 acked at 0.9 plus 500 from an
  // unanswered stream gives 1,350.
  for (size_t i = 0; i < acked.size(); ++i) body += static_cast<double>(acked[i]) * shares[i].value_or(meanShare);
  f.ackedBodyBytes = static_cast<int64_t>(body + 0.5);
  return f;
}

TcpSide downFigures(const std::vector<TcpReading>& atEnd) {
  TcpSide t;
  double sum = 0;
  int n = 0;
  for (const auto& r : atEnd) {
    if (r.failed || !r.counters) continue;
    ++t.Streams;
    // The receiver's estimate wins when above 0. Streams at 20,000 and 40,000 us average to 30 ms;
    // one with neither figure still counts in Streams.
    int64_t us = r.counters->rcvRttUs > 0 ? r.counters->rcvRttUs : r.counters->rttUs;
    if (us > 0) {
      sum += static_cast<double>(us);
      ++n;
    }
  }
  if (n > 0) t.RttMs = sum / n / 1000.0;
  return t;
}

void TcpSlot::attach(uintptr_t socket, bool viaProxy) {
  std::lock_guard<std::mutex> lk(mu_);
  // A kept-alive connection comes back for the stream's next request: its
  // counters go on from where the last reading left them, so what it moved
  // so far must not be counted twice. A new connection that got the same
  // socket number has moved less than that.
  if (socket == closedSocket_ && !uncounted_ && !viaProxy) {
    if (auto c = platform::readTcpCounters(socket)) {
      WireBytes now = wireOf(*c);
      if (now.in >= closedWire_.in && now.out >= closedWire_.out) {
        // readLocked adds the connection's whole live count, so its earlier part is taken back
        // out: with 500 retired, all from this connection, 0 remains and a live 700 reads as 700.
        retired_.in -= closedWire_.in;
        retired_.out -= closedWire_.out;
      }
    }
  }
  closedSocket_ = kNoSocket;
  socket_ = socket;
  viaProxy_ = viaProxy;
}

void TcpSlot::detach(int64_t handed) {
  std::lock_guard<std::mutex> lk(mu_);
  if (socket_ == kNoSocket) return;
  last_ = readLocked(handed);
  if (last_->wire) {
    // last_ already includes retired_, so this leaves the connection's own bytes, which attach
    // needs if the socket comes back. It must run before retired_ takes the new total.
    closedWire_ = WireBytes{last_->wire->in - retired_.in, last_->wire->out - retired_.out};
    closedSocket_ = socket_;
    retired_ = *last_->wire;
  } else {
    // Nothing clears this again: a total with a gap in it would read too low, so wire stays empty
    // for the rest of the slot's life.
    uncounted_ = true;
  }
  socket_ = kNoSocket;
}

void TcpSlot::answer(int64_t handed) {
  std::lock_guard<std::mutex> lk(mu_);
  if (socket_ == kNoSocket) return;
  answered_ = last_ = readLocked(handed);
}

TcpReading TcpSlot::read(int64_t handed) {
  std::lock_guard<std::mutex> lk(mu_);
  if (socket_ == kNoSocket) {
    TcpReading r = last_.value_or(TcpReading{});
    if (uncounted_) r.wire.reset();
    else r.wire = retired_;
    return r;
  }
  return readLocked(handed);
}

TcpSlot::ThreadMark TcpSlot::markThread() {
  auto c = platform::ThreadCpuClock::current();
  std::lock_guard<std::mutex> lk(mu_);
  clock_ = std::move(c);
  threadEnded_ = false;
  threadEndNs_.reset();
  // Built directly in the caller's variable, so endThread runs once, when that variable goes out
  // of scope.
  return ThreadMark(this);
}

void TcpSlot::endThread() {
  // Read on the thread itself, while its clock still exists.
  std::lock_guard<std::mutex> lk(mu_);
  threadEndNs_ = clock_.ns();
  threadEnded_ = true;
  clock_ = platform::ThreadCpuClock();
}

std::optional<int64_t> TcpSlot::threadNs() {
  std::lock_guard<std::mutex> lk(mu_);
  if (threadEnded_) return threadEndNs_;
  return clock_.ns();
}

std::optional<TcpReading> TcpSlot::answered() {
  std::lock_guard<std::mutex> lk(mu_);
  return answered_;
}

TcpReading TcpSlot::readLocked(int64_t handed) {
  TcpReading r;
  r.handed = handed;
  if (viaProxy_) {
    r.failed = true;
    return r;
  }
  r.counters = platform::readTcpCounters(socket_);
  r.failed = !r.counters;
  if (r.counters && !uncounted_) {
    WireBytes live = wireOf(*r.counters);
    r.wire = WireBytes{retired_.in + live.in, retired_.out + live.out};
  }
  return r;
}

}  // namespace quorvel
