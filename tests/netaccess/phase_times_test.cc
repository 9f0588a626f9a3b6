// How the first hop's phase times come out of libcurl's times and the
// transport's own marks. libcurl counts from the start of the transfer;
// the marks are steady-clock points, here milliseconds after the hop's start.
// A connection kept from an earlier call has no lookup, connect or handshake
// of its own; through a proxy the lookup and connect are the proxy's, and
// its answer to CONNECT belongs to no phase; the program's own lookup runs
// before libcurl starts, so the first byte counts it in. A phase that failed
// or was cut short keeps the time until then.
#include "netaccess/phase_times.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using std::chrono::milliseconds;
const PhaseFacts::TimePoint kStart = PhaseFacts::TimePoint{} + std::chrono::hours(1);
PhaseFacts::TimePoint at(int ms) { return kStart + milliseconds(ms); }
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kNone = -1;

PhaseFacts facts() {
  PhaseFacts f;
  f.hopStart = kStart;
  return f;
}

TEST(PhaseTimes, Table) {
  struct Case {
    const char* what;
    PhaseFacts f;
    FirstHopTiming want;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto edit, FirstHopTiming want) {
    PhaseFacts f = facts();
    edit(f);
    cases.push_back({what, f, want});
  };
  add("https by name, libcurl saw every phase",
      [](PhaseFacts& f) {
        f.https = f.gotStatus = true;
        f.curlLookupUs = 10'000, f.curlConnectUs = 30'000, f.curlHandshakeUs = 70'000, f.curlFirstByteUs = 100'000;
        f.endAt = at(120);
      },
      {10 * kMs, 20 * kMs, 40 * kMs, 100 * kMs});
  add("http to an address: no lookup, no handshake",
      [](PhaseFacts& f) {
        f.dialLiteral = f.gotStatus = true;
        f.curlConnectUs = 5'000, f.curlFirstByteUs = 9'000;
        f.endAt = at(10);
      },
      {kNone, 5 * kMs, kNone, 9 * kMs});
  add("the program's own lookup: the DNS phase, and counted into the first byte",
      [](PhaseFacts& f) {
        f.https = f.gotStatus = true;
        f.ownLookupNs = 15 * kMs;
        f.curlLookupUs = 1'000, f.curlConnectUs = 21'000, f.curlHandshakeUs = 51'000, f.curlFirstByteUs = 80'000;
        f.endAt = at(90);
      },
      {15 * kMs, 20 * kMs, 30 * kMs, 95 * kMs});
  add("the program's own lookup failed: the transfer never started",
      [](PhaseFacts& f) {
        f.https = true;
        f.ownLookupNs = 7 * kMs;
      },
      {7 * kMs, kNone, kNone, kNone});
  add("a connection kept from an earlier call: only the first byte",
      [](PhaseFacts& f) {
        f.https = f.gotStatus = true;
        f.curlFirstByteUs = 4'000;
        f.endAt = at(5);
      },
      {kNone, kNone, kNone, 4 * kMs});
  add("through a tunnel: the handshake by the TLS library's own marks",
      [](PhaseFacts& f) {
        f.https = f.tunnel = f.gotStatus = true;
        f.curlLookupUs = 2'000, f.curlConnectUs = 12'000, f.curlHandshakeUs = 200'000, f.curlFirstByteUs = 230'000;
        f.tunnelAt = at(150), f.handshakeStarted = at(151), f.handshakeEnded = at(191);
        f.endAt = at(240);
      },
      {2 * kMs, 10 * kMs, 40 * kMs, 230 * kMs});
  add("through a tunnel without the library's marks: libcurl's end less the tunnel's grant",
      [](PhaseFacts& f) {
        f.https = f.tunnel = f.gotStatus = true;
        f.curlLookupUs = 2'000, f.curlConnectUs = 12'000, f.curlHandshakeUs = 200'000, f.curlFirstByteUs = 230'000;
        f.tunnelAt = at(150);
        f.endAt = at(240);
      },
      {2 * kMs, 10 * kMs, 50 * kMs, 230 * kMs});
  add("a handshake that failed: from the connection being up to the hop's end",
      [](PhaseFacts& f) {
        f.https = f.dialLiteral = f.failed = true;
        f.connectedAt = at(8);
        f.endAt = at(30);
      },
      {kNone, 8 * kMs, 22 * kMs, kNone});
  add("a failed handshake the library timed itself",
      [](PhaseFacts& f) {
        f.https = f.failed = true;
        f.curlLookupUs = 3'000, f.curlConnectUs = 9'000;
        f.handshakeStarted = at(9), f.handshakeEnded = at(19);
        f.endAt = at(25);
      },
      {3 * kMs, 6 * kMs, 10 * kMs, kNone});
  add("a connect cut by the deadline: it ran until the cut",
      [](PhaseFacts& f) {
        f.https = f.dialLiteral = f.cut = f.socketsOpen = true;
        f.endAt = at(500);
      },
      {kNone, 500 * kMs, kNone, kNone});
  add("a connect refused: until the refusal",
      [](PhaseFacts& f) {
        f.dialLiteral = f.failed = f.connectFailed = true;
        f.endAt = at(2);
      },
      {kNone, 2 * kMs, kNone, kNone});
  add("a name not found by libcurl: the whole hop was its lookup",
      [](PhaseFacts& f) {
        f.https = f.failed = f.lookupFailed = true;
        f.endAt = at(40);
      },
      {40 * kMs, kNone, kNone, kNone});
  add("a lookup cut by the deadline",
      [](PhaseFacts& f) {
        f.cut = true;
        f.endAt = at(300);
      },
      {300 * kMs, kNone, kNone, kNone});
  add("no status line: no first byte",
      [](PhaseFacts& f) {
        f.dialLiteral = true;
        f.curlConnectUs = 5'000, f.curlFirstByteUs = 9'000;
        f.endAt = at(10);
      },
      {kNone, 5 * kMs, kNone, kNone});
  add("libcurl's and our clocks disagree by a hair: never negative",
      [](PhaseFacts& f) {
        f.https = f.dialLiteral = f.failed = true;
        f.curlLookupUs = 0;
        f.connectedAt = at(10);
        f.endAt = at(10) - std::chrono::microseconds(5);
      },
      {kNone, 10 * kMs, 0, kNone});
  for (const auto& c : cases) {
    FirstHopTiming got = phaseTimes(c.f);
    EXPECT_EQ(got.dnsNs, c.want.dnsNs) << c.what;
    EXPECT_EQ(got.tcpNs, c.want.tcpNs) << c.what;
    EXPECT_EQ(got.tlsNs, c.want.tlsNs) << c.what;
    EXPECT_EQ(got.ttfbNs, c.want.ttfbNs) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
