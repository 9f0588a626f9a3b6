// Stage 5: one real file fetched for a few seconds: time to the response
// headers, transfer rate, whether it completed, or a block page in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "netaccess/context.h"
#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

// Each download target's whole time, from the request to the last byte.
inline constexpr std::chrono::milliseconds kDownloadBudget{5500};

DLResult realDownload(const Context& ctx, const Config& cfg, const std::string& id, const std::string& name,
                      const std::string& url, const std::string& group);

// The transfer's rate in Mbps, two decimals: after the warm-up point when one
// was noted (warmNs above 0) at least 1 s before the end, else over the whole
// transfer.
double transferMbps(int64_t bytes, int64_t totalNs, int64_t warmBytes, int64_t warmNs);

}  // namespace quorvel
