// Recognises a TLS-inspecting filter from the certificate issuers the site
// probes recorded: by a known filter's name in any issuer, or by one issuer
// on at least 80 % of at least 8 sites.
#pragma once

#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

// Writes r.Env.Filter only when a filter is detected.
void detectFilter(const Config& cfg, Result& r);

}  // namespace quorvel
