// The local ceiling: how many Mbit/s this computer can receive and decrypt
// right now, with no line in the way. Taken just after the bulk stages, so
// it meets the processors as the download did (a quota, a busy antivirus,
// power saving). A thread of the program sends 16 KiB records sealed with
// AES-256-GCM (the cipher secure connections most often agree on) over a
// loopback TCP connection; the receiving thread opens each one through the
// same library the program's connections use (OpenSSL on Linux, the
// system's CNG on Windows), as a secure download must.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel {

// Bounded in time and in bytes: a fast computer stops at the bytes, a slow
// one at the time.
inline constexpr std::chrono::milliseconds kCeilingBudget{250};
inline constexpr int64_t kCeilingMaxBytes = int64_t{256} << 20;
inline constexpr size_t kCeilingRecordBytes = 16384;

struct LocalCeiling {
  // Body Mbps; empty when loopback or the cipher is not to be had.
  std::optional<double> mbps;
  // The program's processor time over the transfer's length, percent of
  // one processor: with two threads that want a processor each, what the
  // computer gives the program right now (near 200 when it has two to
  // spare; near the quota, or a slow computer's one busy processor, else).
  std::optional<double> cpuPct;
};

LocalCeiling localCeiling();

}  // namespace quorvel
