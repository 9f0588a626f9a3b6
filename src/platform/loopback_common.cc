/*
 * Accumulates bytes and elapsed time per record, then drops one record's bytes so total and time
 * span match.
 */
#include "platform/loopback.h"

namespace quorvel::platform {

bool LoopbackCount::arrived(std::string_view record) {
  auto now = std::chrono::steady_clock::now();
  if (run_.bytes == 0) first_ = now;
  else run_.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - first_).count();
  recordBytes_ = static_cast<int64_t>(record.size());
  run_.bytes += recordBytes_;
  // The callback comes first, so even the record that reaches a limit is handed over.
  return onRecord_(record) && now - first_ < budget_ && run_.bytes < maxBytes_;
}

std::optional<LoopbackRun> LoopbackCount::run() const {
  if (run_.ns <= 0) return std::nullopt;
  LoopbackRun r = run_;
  // Assumes equal-sized records: three of 100 bytes give 200.
  r.bytes -= recordBytes_;
  return r;
}

}  // namespace quorvel::platform
