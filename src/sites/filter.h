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

namespace quorvel {

// Writes r.TLSUntrusted from the sites that failed verifying the server's
// certificate: the most frequent issuer among those whose certificate names
// the site's own host, and how many named another host (Failed 0, written
// as null, when no site failed that way). Env.Filter is not touched.
void noteUntrustedTLS(Result& r);

}  // namespace quorvel
