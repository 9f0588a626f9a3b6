// Recognises a content filter's block page from one HTTP response: status
// 418, a block marker in the final address, or (for small HTML bodies) a
// block marker in the body. Pure: no state, no side effects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result/utf8.h"
#include "targets/config.h"

namespace quorvel {

bool looksBlocked(const Config& cfg, int64_t status, const std::string& finalURL, const std::string& contentType,
                  std::string_view body);

}  // namespace quorvel
