#include "speed/ceiling.h"

#include <string>

#include "platform/crypto.h"
#include "platform/loopback.h"
#include "result/result.h"
#include "speed/rates.h"

namespace quorvel {

std::optional<double> localCeilingMbps() {
  try {
    platform::RecordCipher cipher;
    if (!cipher.ok()) return std::nullopt;
    const std::string sealed = cipher.seal(std::string(kCeilingRecordBytes, '\0'));
    if (sealed.empty()) return std::nullopt;
    std::string plain(kCeilingRecordBytes, '\0');
    bool opened = true;
    auto run = platform::loopbackTransfer(sealed, kCeilingBudget, kCeilingMaxBytes, [&](std::string_view rec) {
      opened = cipher.open(rec, plain.data());
      return opened;
    });
    if (!run || !opened || run->bytes <= 0) return std::nullopt;
    // Body bytes, as the download counts them: the tags are framing.
    int64_t body = run->bytes / static_cast<int64_t>(sealed.size()) * static_cast<int64_t>(kCeilingRecordBytes);
    return roundTo(rawMbps(body, run->ns), 1);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel
