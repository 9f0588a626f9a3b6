#include "platform/tcp_info.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace quorvel::platform {

std::optional<TcpCounters> readTcpCounters(uintptr_t socket) {
  tcp_info ti{};
  socklen_t len = sizeof ti;
  if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return std::nullopt;
  // A kernel older than the fields read here (before 4.19) gives a shorter
  // structure: its counters would read as zero, which is worse than none.
  if (len < offsetof(tcp_info, tcpi_bytes_retrans) + sizeof ti.tcpi_bytes_retrans) return std::nullopt;
  TcpCounters c;
  // Segments the peer holds beyond a gap (SACK) have reached it as surely
  // as those acknowledged: without them a reading taken while a loss is
  // being repaired counts short, and the next one makes up for it at once,
  // so a window that starts in a repair reads above what the line carried.
  c.acked = static_cast<int64_t>(ti.tcpi_bytes_acked) +
            static_cast<int64_t>(ti.tcpi_sacked) * static_cast<int64_t>(ti.tcpi_snd_mss);
  c.sent = static_cast<int64_t>(ti.tcpi_bytes_sent) - static_cast<int64_t>(ti.tcpi_bytes_retrans);
  c.unsent = ti.tcpi_notsent_bytes;
  c.out = ti.tcpi_segs_out;
  c.resent = ti.tcpi_total_retrans;
  c.rttUs = ti.tcpi_rtt;
  c.rcvRttUs = ti.tcpi_rcv_rtt;
  c.bytesIn = static_cast<int64_t>(ti.tcpi_bytes_received);
  c.bytesOut = static_cast<int64_t>(ti.tcpi_bytes_sent);
  c.segsIn = ti.tcpi_segs_in;
  c.segsOut = ti.tcpi_segs_out;
  c.mss = ti.tcpi_snd_mss;
  return c;
}

}  // namespace quorvel::platform
