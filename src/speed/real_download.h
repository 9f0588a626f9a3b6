// Stage 5: one real file fetched for a few seconds: time to the response
// headers, transfer rate, whether it completed, or a block page in its place.
#pragma once

#include <string>

#include "netaccess/context.h"
#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

DLResult realDownload(const Context& ctx, const Config& cfg, const std::string& id, const std::string& name,
                      const std::string& url, const std::string& group);

}  // namespace quorvel
