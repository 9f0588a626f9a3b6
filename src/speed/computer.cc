/*
 * Turns counter readings from the two edges of a stage's window into the figures for one
 * direction. ComputerWatch gathers them into a start and a stop look, and computerWay compares the
 * two through the small helpers here. A missing or unusable reading empties only the figures built
 * on it, so the others still stand. The start look has to come first, as it clears the stop.
 */
#include "speed/computer.h"

#include <algorithm>

#include "speed/rates.h"

namespace quorvel {

namespace {

constexpr uint64_t kWrap32 = uint64_t{1} << 32;
constexpr int64_t kAcksPerSegments = 2;

int64_t segmentsFor(int64_t bytes, int64_t mss) { return mss > 0 ? (bytes + mss - 1) / mss : 0; }

}  // namespace

WireBytes wireOf(const platform::TcpCounters& c) {
  int64_t segsIn = c.segsIn, segsOut = c.segsOut;
  // Example: 144,800 bytes in at an mss of 1,448 make 100 segments in and 50 acknowledgements out,
  // so 151,400 and 3,300 wire bytes when no payload was sent.
  if (segsIn == 0 && segsOut == 0) {
    segsIn = segmentsFor(c.bytesIn, c.mss);
    segsOut = segmentsFor(c.bytesOut, c.mss) + segsIn / kAcksPerSegments;
  }
  return WireBytes{c.bytesIn + segsIn * kSegmentHeaderBytes, c.bytesOut + segsOut * kSegmentHeaderBytes};
}

std::optional<uint64_t> counterRise(uint64_t before, uint64_t after) {
  // From 4,294,967,000 to 704 is a wrap: 296 + 704 = 1,000. From 5,000 to 100 would be a rise of
  // nearly the whole range, so it counts as a reset.
  if (after >= before) return after - before;
  // A wrap that would mean more than half the counter's range in one
  // window is a small counter that started again.
  if (before < kWrap32 && after < kWrap32 && kWrap32 - before + after < kWrap32 / 2) return kWrap32 - before + after;
  return std::nullopt;
}

std::optional<double> busyPct(const platform::SystemCpuTimes& before, const platform::SystemCpuTimes& after) {
  // The values are unsigned, so a fall would subtract to a huge number, and an unchanged total
  // would divide by zero.
  if (after.total <= before.total || after.busy < before.busy) return std::nullopt;
  uint64_t total = after.total - before.total, busy = after.busy - before.busy;
  if (busy > total) return std::nullopt;
  return 100.0 * static_cast<double>(busy) / static_cast<double>(total);
}

std::optional<double> clockPct(std::optional<int64_t> beforeNs, std::optional<int64_t> afterNs, int64_t windowNs) {
  if (!beforeNs || !afterNs || *afterNs < *beforeNs || windowNs <= 0) return std::nullopt;
  return 100.0 * static_cast<double>(*afterNs - *beforeNs) / static_cast<double>(windowNs);
}

std::optional<double> otherMbps(uint64_t ifaceBytes, int64_t ownBytes, int64_t windowNs) {
  if (windowNs <= 0 || ownBytes < 0) return std::nullopt;
  double rest = static_cast<double>(ifaceBytes) - static_cast<double>(ownBytes);
  double restMbps = rawMbps(static_cast<int64_t>(std::max(rest, 0.0)), windowNs);
  // Over 5 s with 100 MB own, 104 MB on the interface leaves 6.4 Mbps, above the floor but within
  // the 5 % share, so nothing is reported; 110 MB leaves 16 Mbps, which is.
  if (rest <= kOtherShare * static_cast<double>(ownBytes) || restMbps <= kOtherFloorMbps) return std::nullopt;
  return restMbps;
}

ComputerWay computerWay(const ComputerLook& start, const ComputerLook& stop, bool received) {
  ComputerWay w;
  int64_t window = stop.atNs - start.atNs;
  if (window <= 0) return w;
  if (start.system && stop.system) w.SystemPct = busyPct(*start.system, *stop.system);
  w.ProcessPct = clockPct(start.processNs, stop.processNs, window);
  for (size_t i = 0; i < start.threadNs.size() && i < stop.threadNs.size(); ++i) {
    auto pct = clockPct(start.threadNs[i], stop.threadNs[i], window);
    // The busiest thread is kept, since one thread at its limit would vanish in an average.
    if (pct && (!w.ThreadPct || *pct > *w.ThreadPct)) w.ThreadPct = pct;
  }
  std::optional<uint64_t> iface;
  if (start.iface && stop.iface && start.iface->id == stop.iface->id)
    iface = received ? counterRise(start.iface->rx, stop.iface->rx) : counterRise(start.iface->tx, stop.iface->tx);
  std::optional<int64_t> own;
  if (start.own && stop.own) {
    int64_t d = received ? stop.own->in - start.own->in : stop.own->out - start.own->out;
    if (d >= 0) own = d;
  }
  if (iface) w.IfaceMbps = rawMbps(static_cast<int64_t>(*iface), window);
  if (own) w.OwnMbps = rawMbps(*own, window);
  if (iface && own) w.OtherMbps = otherMbps(*iface, *own, window);
  return w;
}

void ComputerWatch::look(bool start, int64_t atNs, const std::vector<TcpReading>& streams,
                         std::vector<std::optional<int64_t>> threadNs) {
  ComputerLook l;
  l.atNs = atNs;
  l.system = platform::systemCpuTimes();
  l.processNs = platform::processCpuNs();
  l.threadNs = std::move(threadNs);
  if (adapter_) l.iface = platform::interfaceBytes(*adapter_);
  WireBytes sum;
  bool all = !streams.empty();
  for (const auto& r : streams) {
    // A partial sum would make the program's own uncounted bytes look like other traffic.
    if (!r.wire) {
      all = false;
      break;
    }
    sum.in += r.wire->in;
    sum.out += r.wire->out;
  }
  if (all) l.own = sum;
  (start ? start_ : stop_) = std::move(l);
  // Otherwise a new attempt's start could be paired with the stop of an earlier one.
  if (start) stop_.reset();
}

ComputerWay ComputerWatch::result(bool received) const {
  if (!start_ || !stop_) return ComputerWay{};
  return computerWay(*start_, *stop_, received);
}

}  // namespace quorvel
