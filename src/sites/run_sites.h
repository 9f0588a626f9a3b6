// Stage 1: every website of the configuration, at most 8 probed at a time,
// all within 25 s. No task outlives the call.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

inline constexpr std::chrono::seconds kSitesBudget{25};

// Called once per finished site with the number finished so far (each value
// from 1 to total exactly once, possibly out of order and from several
// threads at once) and the total.
using SiteProgress = std::function<void(int done, int total)>;

std::vector<SiteResult> runSites(const Context& ctx, const Config& cfg, const SiteProgress& progress);

}  // namespace quorvel
