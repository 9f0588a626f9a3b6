// The phase times of the first connection a call opened, and how they are
// put together from two sources: libcurl's own times for the transfer, and
// the transport's own marks, taken where libcurl tells nothing (a phase that
// failed or was cut short, the handshake inside a proxy's tunnel, the
// program's own name lookup). Pure: the tests feed it facts, no sockets.
//
// How they combine, phase by phase (libcurl's times count from the start of
// the hop's transfer; 0 means libcurl did not see the phase end):
//  - DNS: the program's own lookup when it made one (it runs before libcurl
//    starts, so it is not in libcurl's times); else libcurl's lookup; else,
//    when the lookup itself failed or was cut before any connection was
//    tried, the whole hop. An address literal has no lookup.
//  - TCP: libcurl's connect less its lookup; else from the lookup's end to
//    when a socket of the hop was first seen connected; else, for a connect
//    that failed or was cut, to the hop's end.
//  - TLS: libcurl's handshake end less its connect, except through a
//    tunnel, where the proxy's answer to CONNECT belongs to no phase: the
//    TLS library's own start and end of the handshake, else libcurl's end
//    less the time the tunnel was granted. A handshake that failed or was
//    cut runs from its start (the library's mark, else the tunnel or the
//    connection being up) to its end (the library's, else the hop's end).
//  - First byte: libcurl's start of transfer plus the program's own lookup,
//    from the start of the call, once a status line arrived.
// A connection the transport kept from an earlier call was not opened by
// this call: it has no lookup, connect or handshake, only a first byte.
// Through a proxy, DNS and TCP are those of the proxy.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel {

// Phase durations in nanoseconds; -1 when the phase was not seen from start
// to end.
struct FirstHopTiming {
  int64_t dnsNs = -1;
  int64_t tcpNs = -1;
  int64_t tlsNs = -1;
  int64_t ttfbNs = -1;  // from the start of the call to the first response byte
};

// What the first hop's phases are timed from.
struct PhaseFacts {
  using TimePoint = std::chrono::steady_clock::time_point;  // the epoch: never seen

  // libcurl's times, in microseconds from the start of the transfer.
  int64_t curlLookupUs = 0;
  int64_t curlConnectUs = 0;
  int64_t curlHandshakeUs = 0;  // libcurl's "app connect"
  int64_t curlFirstByteUs = 0;  // libcurl's "start transfer"

  // The program's own lookup before the transfer, -1 when it made none.
  int64_t ownLookupNs = -1;

  bool dialLiteral = false;  // the first connection goes to an address, not a name
  bool https = false;        // the hop's own scheme
  bool tunnel = false;       // through a proxy's CONNECT tunnel
  bool gotStatus = false;    // a response's status line arrived

  // How the hop ended.
  bool cut = false;             // the call's context or a connect/handshake limit ended it
  bool failed = false;          // libcurl ended it with an error
  bool lookupFailed = false;    // that error was a name (or proxy name) not found
  bool connectFailed = false;   // that error was a connection that could not be made
  bool socketsOpen = false;     // sockets the hop opened were still open at its end

  // The transport's own marks, on the steady clock.
  TimePoint hopStart{};
  TimePoint connectedAt{};       // a socket of the hop first seen connected
  TimePoint tunnelAt{};          // the proxy granted the tunnel
  TimePoint handshakeStarted{};  // as the TLS library reports it
  TimePoint handshakeEnded{};
  TimePoint endAt{};
};

FirstHopTiming phaseTimes(const PhaseFacts& f);

}  // namespace quorvel
