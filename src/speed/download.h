// Stage 3: raw download bandwidth over 4 parallel streams, with a warm-up
// point at 1.2 s, an early give-up at 2 s without a byte, and a second
// endpoint (shorter budget) when the first attempt gives no rate.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

BWResult measureDown(const Context& ctx, const std::vector<std::string>& urls);

// One attempt; the flag is true exactly when the record's OK is.
std::pair<BWResult, bool> downAttempt(const Context& ctx, const std::string& url, int streams,
                                      std::chrono::milliseconds budget);

// 8 x bytes / seconds / 1e6, rounded to two decimals.
double mbpsFrom(int64_t bytes, int64_t nanos);

}  // namespace quorvel
