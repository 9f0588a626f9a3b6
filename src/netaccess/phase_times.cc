/*
 * Fills in each phase from the first source that has it and leaves the rest at -1. libcurl's
 * microseconds are scaled by 1000; spans between marks come from nsBetween, which never goes below
 * zero. The connection, tunnel and handshake marks may be missing, so each is compared with kNever
 * before it is used.
 */
#include "netaccess/phase_times.h"

#include <algorithm>

namespace quorvel {

namespace {

using TimePoint = PhaseFacts::TimePoint;
const TimePoint kNever{};

// Durations from two clocks (ours and libcurl's) may disagree by a hair.
int64_t nsBetween(TimePoint a, TimePoint b) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

}  // namespace

FirstHopTiming phaseTimes(const PhaseFacts& f) {
  FirstHopTiming t;
  const int64_t nl = f.curlLookupUs, cn = f.curlConnectUs, ap = f.curlHandshakeUs, st = f.curlFirstByteUs;
  // Any one sign of a connection attempt counts; the time of a hop cut short then goes to TCP
  // instead of DNS.
  const bool dialed = f.connectedAt != kNever || f.socketsOpen || cn > 0 || f.connectFailed;

  if (f.ownLookupNs >= 0) t.dnsNs = f.ownLookupNs;
  else if (!f.dialLiteral && nl > 0) t.dnsNs = nl * 1000;
  else if (!f.dialLiteral && !dialed && (f.cut || f.lookupFailed)) t.dnsNs = nsBetween(f.hopStart, f.endAt);

  const auto lookupDone = f.hopStart + std::chrono::microseconds(nl);
  if (cn > 0) t.tcpNs = std::max<int64_t>(0, (cn - nl) * 1000);
  else if (f.connectedAt != kNever) t.tcpNs = nsBetween(lookupDone, f.connectedAt);
  else if (dialed && (f.cut || f.failed)) t.tcpNs = nsBetween(lookupDone, f.endAt);

  const bool libraryMarks = f.handshakeStarted != kNever && f.handshakeEnded != kNever;
  const auto hsStart = f.handshakeStarted != kNever ? f.handshakeStarted : f.tunnel ? f.tunnelAt : f.connectedAt;
  if (ap > 0 && cn > 0) {
    if (f.tunnel && libraryMarks) t.tlsNs = nsBetween(f.handshakeStarted, f.handshakeEnded);
    else if (f.tunnel && f.tunnelAt != kNever) t.tlsNs = std::max<int64_t>(0, ap * 1000 - nsBetween(f.hopStart, f.tunnelAt));
    else t.tlsNs = (ap - cn) * 1000;
  } else if (f.https && hsStart != kNever) {
    t.tlsNs = nsBetween(hsStart, libraryMarks ? f.handshakeEnded : f.endAt);
  }

  if (st > 0 && f.gotStatus) t.ttfbNs = (f.ownLookupNs > 0 ? f.ownLookupNs : 0) + st * 1000;
  return t;
}

}  // namespace quorvel
