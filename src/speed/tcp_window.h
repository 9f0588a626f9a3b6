// The bulk streams' TCP counters over the measuring window, and what they
// say: how many bytes the server acknowledged inside the window (the upload
// figure a line can really carry: bytes handed to the transfer may still sit
// in buffers and the uplink's queue when the window closes, and bytes sent
// again count once), the share of data the computer had to send again (a
// line that loses packets), and the round trip TCP itself measured.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/computer_load.h"
#include "platform/tcp_info.h"
#include "result/result.h"

namespace quorvel {

// What a stream's connections moved on the wire so far, each direction's
// payload with its segments' headers (see speed/computer.h), every
// connection the stream opened counted, a closed one as last read.
struct WireBytes {
  int64_t in = 0;
  int64_t out = 0;
};

// One look at a stream's connection.
struct TcpReading {
  // The system would not tell, or the connection leads to a proxy (whose
  // counters say nothing of the line to the server).
  bool failed = false;
  // Absent without a failure: the stream had no connection yet.
  std::optional<platform::TcpCounters> counters;
  // The body bytes the stream had handed to its transfer at that moment.
  int64_t handed = 0;
  // Empty when a connection of the stream went uncounted (a reading the
  // system refused, a proxy).
  std::optional<WireBytes> wire;
};

// An upload stream's readings: at the window's start and end (its last
// reading when it ended before), and when its successful answer arrived,
// by which time the server had taken every byte.
struct UpStreamReadings {
  TcpReading start;
  TcpReading stop;
  std::optional<TcpReading> answered;
};

// The upload window's figures. `ackedBodyBytes` is set only when every
// stream's counters were read at both edges, none ran backwards, and the
// scaling was known: it is the bytes acknowledged in the window times each
// stream's ratio of body bytes handed over to TCP bytes sent (its own, from
// its answer; the answered streams' mean for one without an answer).
struct UpTcpFigures {
  std::optional<int64_t> ackedBodyBytes;
  int streams = 0;  // streams whose counters were read at the window's end
  std::optional<double> retransPct;
  std::optional<double> rttMs;
};

UpTcpFigures upWindow(const std::vector<UpStreamReadings>& streams);

// The ratio of body bytes to TCP bytes for one reading: empty when nothing
// was sent yet, or when the figures cannot be (more body than TCP bytes, or
// under half: headers and framing never cost that much).
std::optional<double> bodyShare(const TcpReading& r);

// The download's figures from the readings at the window's end: the
// streams read, and their mean round trip (the receiving end's estimate
// where the system has one).
TcpSide downFigures(const std::vector<TcpReading>& atEnd);

// One bulk stream's connection as the stage's sampler sees it. The stream's
// thread attaches and detaches the socket (from the transport's onSocket)
// and notes its answer; the sampler reads from its own thread. A lock keeps
// a socket from being read after it closed.
class TcpSlot {
 public:
  void attach(uintptr_t socket, bool viaProxy);
  // Takes a last reading, then forgets the socket: call before it closes.
  void detach(int64_t handed);
  // The reading at a successful answer; it is also the stream's last.
  void answer(int64_t handed);
  // A reading now: the live socket's, else the last one taken.
  TcpReading read(int64_t handed);
  std::optional<TcpReading> answered();
  // The stream's thread gives its processor clock, once, as it starts, and
  // holds the returned mark until it ends. The sampler reads the clock
  // (empty before, or where the system has none); once the thread has ended
  // it reads the time the thread had used by then, since an ended thread has
  // no clock, and its number may already be another thread's.
  class ThreadMark {
   public:
    explicit ThreadMark(TcpSlot* slot) : slot_(slot) {}
    ~ThreadMark() { slot_->endThread(); }
    ThreadMark(const ThreadMark&) = delete;
    ThreadMark& operator=(const ThreadMark&) = delete;

   private:
    TcpSlot* slot_;
  };
  [[nodiscard]] ThreadMark markThread();
  std::optional<int64_t> threadNs();

 private:
  TcpReading readLocked(int64_t handed);
  std::mutex mu_;
  void endThread();
  platform::ThreadCpuClock clock_;
  bool threadEnded_ = false;
  std::optional<int64_t> threadEndNs_;
  WireBytes retired_;   // the closed connections' bytes
  // The connection detached last, and what it had moved then: it may come
  // back for the next request.
  uintptr_t closedSocket_ = ~uintptr_t{0};
  WireBytes closedWire_;
  bool uncounted_ = false;  // one of them could not be read
  uintptr_t socket_ = ~uintptr_t{0};
  bool viaProxy_ = false;
  std::optional<TcpReading> last_;
  std::optional<TcpReading> answered_;
};

}  // namespace quorvel
