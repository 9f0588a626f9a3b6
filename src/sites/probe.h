// One website, measured the way a browser's first visit meets it: a GET on
// fresh connections with the time of each connection phase, up to 300 KiB of
// the page, the status, the certificate issuer and the block-page verdict.
#pragma once

#include <string>

#include "netaccess/context.h"
#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

// Never fails as a whole: every failure is recorded in the result. The probe
// ends 6 s after it starts or at ctx's end, whichever is first.
SiteResult probeSite(const Context& ctx, const Config& cfg, const std::string& id, const std::string& name,
                     const std::string& url, const std::string& group);

}  // namespace quorvel
