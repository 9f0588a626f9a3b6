// How the transfer loop waits after a round: on libcurl's wishes, or for the
// peer when a round only spun.
#include "netaccess/wait_decision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace quorvel {

void PrintTo(WaitOn on, std::ostream* os) { *os << (on == WaitOn::peer ? "peer" : "libcurl"); }
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFar = std::chrono::hours(1);

struct Case {
  const char* what;
  RoundFacts round;
  WaitOn on;
  milliseconds slice;
};

RoundFacts facts(bool withBody, bool established, bool wokeAtOnce, bool moved, bool socketsOpen,
                 milliseconds toDeadline = kFar) {
  RoundFacts r;
  r.withBody = withBody;
  r.established = established;
  r.wokeAtOnce = wokeAtOnce;
  r.moved = moved;
  r.socketsOpen = socketsOpen;
  r.toDeadline = toDeadline;
  return r;
}

TEST(WaitDecisionTest, WaitsForThePeerOnlyWhenAnUploadRoundSpun) {
  const Case cases[] = {
      // An HTTP/2 upload whose stream window is shut: the socket is
      // writable, so the wait ended at once, and nothing moved.
      {"upload with a shut window", facts(true, true, true, false, true), WaitOn::peer, milliseconds(20)},
      {"the same, close to the deadline", facts(true, true, true, false, true, milliseconds(3)), WaitOn::peer,
       milliseconds(3)},
      {"upload that moved", facts(true, true, true, true, true), WaitOn::libcurl, milliseconds(20)},
      {"upload whose wait ran its time", facts(true, true, false, false, true), WaitOn::libcurl, milliseconds(20)},
      // A connection attempt waits to become writable, which a wait for the
      // peer's bytes would miss.
      {"upload not yet sent", facts(true, false, true, false, true), WaitOn::libcurl, milliseconds(20)},
      {"no socket to wait on", facts(true, true, true, false, false), WaitOn::libcurl, milliseconds(20)},
      // Without a body nothing of ours can be held up by the peer's window.
      {"download that woke and did not move", facts(false, true, true, false, true), WaitOn::libcurl,
       milliseconds(20)},
      {"download that moved", facts(false, true, true, true, true), WaitOn::libcurl, milliseconds(20)},
      // The slice: never past the deadline, never 0, never over 20 ms.
      {"a slice left", facts(false, true, false, false, true, milliseconds(20)), WaitOn::libcurl, milliseconds(20)},
      {"less than a slice left", facts(false, true, false, false, true, milliseconds(7)), WaitOn::libcurl,
       milliseconds(7)},
      {"under a millisecond left", facts(false, true, false, false, true, milliseconds(0)), WaitOn::libcurl,
       milliseconds(1)},
      {"past the deadline", facts(false, true, false, false, true, milliseconds(-50)), WaitOn::libcurl,
       milliseconds(1)},
      {"no deadline", facts(false, true, false, false, true, milliseconds::max()), WaitOn::libcurl,
       milliseconds(20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitPlan p = decideWait(c.round);
    EXPECT_EQ(p.on, c.on);
    EXPECT_EQ(p.slice, c.slice);
  }
}

TEST(WaitDecisionTest, OnlyALibcurlWaitThatFoundASocketReadyWokeAtOnce) {
  WaitPlan onLibcurl{WaitOn::libcurl, kWaitSlice};
  WaitPlan onPeer{WaitOn::peer, kWaitSlice};
  EXPECT_TRUE(wokeAtOnceAfter(onLibcurl, 1));
  EXPECT_FALSE(wokeAtOnceAfter(onLibcurl, 0));
  // The round after a peer wait asks libcurl again, so whatever the peer's
  // bytes made it want is seen.
  EXPECT_FALSE(wokeAtOnceAfter(onPeer, 1));
}

// The loop as it runs against a shut window: libcurl's wait always finds the
// socket writable and no round moves anything. Every other wait is then for
// the peer, so the loop no longer spins a core.
TEST(WaitDecisionTest, AShutWindowSpinsAtMostEveryOtherRound) {
  RoundFacts r = facts(true, true, false, false, true);
  int peerWaits = 0;
  const int rounds = 100;
  for (int i = 0; i < rounds; ++i) {
    WaitPlan p = decideWait(r);
    if (p.on == WaitOn::peer) ++peerWaits;
    r.wokeAtOnce = wokeAtOnceAfter(p, p.on == WaitOn::libcurl ? 1 : 0);
  }
  EXPECT_EQ(peerWaits, rounds / 2);
}

}  // namespace
}  // namespace quorvel
