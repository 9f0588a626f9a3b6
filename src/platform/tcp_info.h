// What the system's TCP keeps about one connection, read from its socket:
// how many bytes the peer acknowledged, how many left the computer, how many
// had to be sent again, and the smoothed round trip. Linux asks TCP_INFO
// (tcp_info_posix.cc), Windows SIO_TCP_INFO (tcp_info_win.cc).
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::platform {

struct TcpCounters {
  // Payload bytes the peer acknowledged since the connection opened; on
  // Linux with the segments it reported holding beyond a gap (SACK), each
  // counted as a full segment.
  int64_t acked = 0;
  // Payload bytes that left the computer at least once (resends not counted
  // again).
  int64_t sent = 0;
  // Bytes the program wrote to the socket that TCP has not sent yet; 0 where
  // the system does not tell.
  int64_t unsent = 0;
  // What left the computer, and the part of it that was a resend. Linux
  // counts segments, Windows bytes: either way a share of the two is the
  // share of the data sent again.
  int64_t out = 0;
  int64_t resent = 0;
  // The smoothed round trip of what this end sent, in microseconds; 0 when
  // not known yet.
  int64_t rttUs = 0;
  // Linux: the receiving end's own estimate, from how long a window of data
  // takes to arrive (what a download's queue adds); 0 elsewhere.
  int64_t rcvRttUs = 0;
  // What the connection moved in each direction, resends included: payload
  // bytes, and the segments that carried them (pure acknowledgements too),
  // or 0 where the system does not count segments (Windows), which then
  // leaves the segment size to estimate them from.
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  int64_t segsIn = 0;
  int64_t segsOut = 0;
  int64_t mss = 0;
};

// Nothing when the system cannot tell (older Windows, Wine, a socket that
// is not TCP or is already closed). Never throws; safe from any thread while
// the socket is open.
std::optional<TcpCounters> readTcpCounters(uintptr_t socket);

}  // namespace quorvel::platform
