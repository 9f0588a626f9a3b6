// Whether the computer itself held a bulk stage back: how busy its
// processors were, how much of them the program took, and whether the
// interface carried more than the program's own streams (something else on
// the computer using the line meanwhile). Read at the same two instants as
// the stage's byte counts, so every figure covers the measured window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/adapters.h"
#include "platform/computer_load.h"
#include "platform/tcp_info.h"
#include "result/result.h"
#include "speed/tcp_window.h"

namespace quorvel {

// A segment's headers as the interface counts them: Ethernet (14), IPv4
// (20) and TCP with timestamps (32). IPv6 adds 20 more, under 1.5 % of a
// full segment: the margin below holds it.
inline constexpr int64_t kSegmentHeaderBytes = 66;

// The interface carried "clearly more" than the program when the rest is
// above both: a share of the program's own bytes and a floor in Mbit/s.
// Measured on the lab line, the interface against the streams' counters
// with headers (resends, the latency probe and the program's lookups are the
// rest): see the README's "The computer's share".
inline constexpr double kOtherShare = 0.05;
inline constexpr double kOtherFloorMbps = 2.0;

// A connection's bytes on the wire in each direction from TCP's counters:
// payload plus a header per segment. Where the system counts no segments
// (Windows), full segments of the connection's size carry the payload, and
// one acknowledgement goes back for every two received.
WireBytes wireOf(const platform::TcpCounters& c);

// How far a counter rose between two readings. A 32-bit counter (a 32-bit
// Linux system's interface counters) may wrap once, by less than half its
// range (2 GiB: 3.4 Gbit/s over a 5 s window); one that fell any other way
// was reset, and tells nothing.
std::optional<uint64_t> counterRise(uint64_t before, uint64_t after);

// The busy share of every processor between two readings, percent; empty
// when no time passed or the counters ran backwards.
std::optional<double> busyPct(const platform::SystemCpuTimes& before, const platform::SystemCpuTimes& after);

// A clock's share of a window, percent of one processor; empty without
// both readings, with one that ran backwards, or no window.
std::optional<double> clockPct(std::optional<int64_t> beforeNs, std::optional<int64_t> afterNs, int64_t windowNs);

// The Mbps something else moved through the interface, when the interface
// carried clearly more than the program's own bytes over the window (see
// kOtherShare); empty otherwise.
std::optional<double> otherMbps(uint64_t ifaceBytes, int64_t ownBytes, int64_t windowNs);

// One look at the computer at an instant of a stage's window.
struct ComputerLook {
  int64_t atNs = 0;  // on the stage's own clock
  std::optional<platform::SystemCpuTimes> system;
  std::optional<int64_t> processNs;
  std::vector<std::optional<int64_t>> threadNs;  // each stream's thread
  std::optional<platform::InterfaceBytes> iface;
  // The streams' wire bytes together; empty when one was not counted.
  std::optional<WireBytes> own;
};

// The direction's figures from the looks at the window's two edges; the
// interface's received bytes for a download (received), its sent bytes for
// an upload.
ComputerWay computerWay(const ComputerLook& start, const ComputerLook& stop, bool received);

// What a stage asks of the computer at its two instants. The adapter is the
// one the link check found for the route to the internet; without one, no
// interface figures.
class ComputerWatch {
 public:
  explicit ComputerWatch(std::optional<platform::Adapter> adapter) : adapter_(std::move(adapter)) {}
  // A look now; a later start replaces the earlier one (an attempt that
  // gave up). Cheap: a few small files or system calls.
  void look(bool start, int64_t atNs, const std::vector<TcpReading>& streams,
            std::vector<std::optional<int64_t>> threadNs);
  // Empty figures unless both edges were looked at.
  ComputerWay result(bool received) const;

 private:
  std::optional<platform::Adapter> adapter_;
  std::optional<ComputerLook> start_;
  std::optional<ComputerLook> stop_;
};

}  // namespace quorvel
