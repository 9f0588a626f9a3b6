// How the loop that drives an HTTP transfer waits after each round of work.
//
// A round is one pass of libcurl's work on the transfer. After it the loop
// either waits on libcurl's own wishes (a socket it wants to read or write,
// its timers) or, when that would only spin, waits for the peer to send
// something. Every wait is at most one slice, so the loop looks at its
// deadline and its stop signal at least that often.
//
// The peer wait exists for uploads: an HTTP/2 stream whose flow-control
// window is used up still asks libcurl to write to a socket that is
// writable, so a wait on libcurl's wishes ends at once, nothing moves, and
// the loop spins a core until the peer's window update arrives.
#pragma once

#include <algorithm>
#include <chrono>

namespace quorvel {

// The longest a single wait lasts.
inline constexpr std::chrono::milliseconds kWaitSlice{20};

// What the loop knows when a round is over.
struct RoundFacts {
  // The request carries a body (for the whole hop, sent or not yet).
  bool withBody = false;
  // The request had gone out on its connection before this round began.
  // Until then a connection attempt waits to become writable, which a wait
  // for the peer would miss.
  bool established = false;
  // The previous wait was on libcurl's wishes and ended because a socket
  // was ready rather than by running out its time.
  bool wokeAtOnce = false;
  // This round handed bytes in or out (headers, body, request body).
  bool moved = false;
  // The transfer has at least one socket open to wait on.
  bool socketsOpen = false;
  // Time left until the call's deadline, rounded down; negative once past.
  std::chrono::milliseconds toDeadline{0};
};

enum class WaitOn {
  libcurl,  // libcurl's sockets and timers, as it asks
  peer,     // only for bytes from the peer on the transfer's open sockets
};

struct WaitPlan {
  WaitOn on = WaitOn::libcurl;
  // At least 1 ms (a wait of 0 would spin too), at most one slice.
  std::chrono::milliseconds slice{kWaitSlice};
};

// A round that woke at once and moved nothing, while a body is on its way
// over an established connection, is a spin: only the peer can move the
// transfer on now.
inline WaitPlan decideWait(const RoundFacts& r) {
  WaitPlan p;
  long long left = std::min<long long>(r.toDeadline.count(), kWaitSlice.count());
  p.slice = std::chrono::milliseconds(std::clamp<long long>(left, 1, kWaitSlice.count()));
  bool spinning = r.withBody && r.established && r.wokeAtOnce && !r.moved;
  if (spinning && r.socketsOpen) p.on = WaitOn::peer;
  return p;
}

// Whether the wait just made counts as waking at once for the next round: a
// wait for the peer never does, so the round after it waits on libcurl again
// and sees whatever the peer's bytes made libcurl want.
inline bool wokeAtOnceAfter(const WaitPlan& p, int readySockets) {
  return p.on == WaitOn::libcurl && readySockets > 0;
}

}  // namespace quorvel
