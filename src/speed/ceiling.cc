/*
 * Opens one sealed record again and again as a loopback transfer delivers it, then derives a body
 * rate from the bytes and a processor share from the time spent.
 */
#include "speed/ceiling.h"

#include <string>

#include "platform/computer_load.h"
#include "platform/crypto.h"
#include "platform/loopback.h"
#include "result/result.h"
#include "speed/rates.h"

namespace quorvel {

LocalCeiling localCeiling() {
  LocalCeiling out;
  try {
    platform::RecordCipher cipher;
    if (!cipher.ok()) return out;
    // Sealed before the clocks start, so the cost of sealing stays out of both figures.
    const std::string sealed = cipher.seal(std::string(kCeilingRecordBytes, '\0'));
    if (sealed.empty()) return out;
    std::string plain(kCeilingRecordBytes, '\0');
    bool opened = true;
    auto cpu0 = platform::processCpuNs();
    auto wall0 = std::chrono::steady_clock::now();
    auto run = platform::loopbackTransfer(sealed, kCeilingBudget, kCeilingMaxBytes, [&](std::string_view rec) {
      opened = cipher.open(rec, plain.data());
      return opened;
    });
    auto wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall0);
    auto cpu1 = platform::processCpuNs();
    if (cpu0 && cpu1 && *cpu1 >= *cpu0 && wallNs.count() > 0)
      out.cpuPct = 100.0 * static_cast<double>(*cpu1 - *cpu0) / static_cast<double>(wallNs.count());
    // The processor share set above stays when the transfer or an opening fails; only the rate is
    // left empty.
    if (!run || !opened || run->bytes <= 0) return out;
    // Body bytes, as the download counts them: the tags are framing.
    int64_t body = run->bytes / static_cast<int64_t>(sealed.size()) * static_cast<int64_t>(kCeilingRecordBytes);
    // Whole records only: with 16,400 sealed bytes each, 50,000 received count as 3 * 16,384 =
    // 49,152.
    out.mbps = rawMbps(body, run->ns);
    return out;
  } catch (...) {
    return LocalCeiling{};
  }
}

}  // namespace quorvel
