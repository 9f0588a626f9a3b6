#include "platform/tcp_info.h"

#include <winsock2.h>
#include <mstcpip.h>

namespace quorvel::platform {

namespace {

// SIO_TCP_INFO and TCP_INFO_v0 (Windows 10 1703 and later), as documented
// for mstcpip.h. The build targets older systems, for which mingw's header
// leaves them out, so the layout is declared here; an older system or Wine
// refuses the call and the counters stay out.
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);

struct TcpInfoV0 {
  int State;  // TCPSTATE
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};

}  // namespace

std::optional<TcpCounters> readTcpCounters(uintptr_t socket) {
  DWORD version = 0;
  TcpInfoV0 ti{};
  DWORD got = 0;
  if (WSAIoctl(static_cast<SOCKET>(socket), kSioTcpInfo, &version, sizeof version, &ti, sizeof ti, &got, nullptr,
               nullptr) != 0 ||
      got < sizeof ti)
    return std::nullopt;
  // BytesOut counts every byte sent, resends too; what is still in flight
  // has not been acknowledged yet.
  TcpCounters c;
  int64_t out = static_cast<int64_t>(ti.BytesOut);
  c.sent = out - static_cast<int64_t>(ti.BytesRetrans);
  c.acked = c.sent - static_cast<int64_t>(ti.BytesInFlight);
  c.out = out;
  c.resent = ti.BytesRetrans;
  c.rttUs = ti.RttUs;
  c.bytesIn = static_cast<int64_t>(ti.BytesIn);
  c.bytesOut = out;
  c.mss = ti.Mss;
  return c;
}

}  // namespace quorvel::platform
