/*
 * Tallies certificate issuers over the finished site results and writes what they show into the
 * same Result. One tally covers issuers of answered sites, the other those of certificates that
 * failed verification.
 */
#include "sites/filter.h"

#include <map>

#include "result/labels.h"
#include "result/utf8.h"

namespace quorvel {

namespace {
constexpr int kShareMinSites = 8;
constexpr double kShareMin = 0.8;
}  // namespace

void detectFilter(const Config& cfg, Result& r) {
  std::map<std::string, int> counts;
  int total = 0;
  for (const auto& s : r.Sites) {
    if (s.Issuer.empty()) continue;
    ++counts[s.Issuer];
    ++total;
  }
  const std::string* top = nullptr;
  int topCount = 0;
  for (const auto& [issuer, count] : counts) {
    // The strict comparison keeps the first issuer in text order among equals. The pointer stays
    // valid because the map no longer changes.
    if (count > topCount) {
      top = &issuer;
      topCount = count;
    }
    std::string low = unicodeLower(issuer);
    for (const auto& f : cfg.KnownFilters) {
      if (low.find(unicodeLower(f.Match)) != std::string::npos) {
        r.Env.Filter = FilterInfo{true, f.Name, issuer};
        return;
      }
    }
  }
  // Sites without an issuer are not in the total. With 8 counted, 7 sharing an issuer suffice (7
  // >= 6.4) and 6 do not.
  if (top && total >= kShareMinSites && static_cast<double>(topCount) >= kShareMin * static_cast<double>(total))
    r.Env.Filter = FilterInfo{true, "", *top};
}

void noteUntrustedTLS(Result& r) {
  std::map<std::string, int64_t> counts;
  UntrustedTLS u;
  for (const auto& s : r.Sites) {
    if (s.URL.rfind("https://", 0) == 0) ++u.Of;
    if (s.Err != labels::kTlsCert) continue;
    ++u.Failed;
    // Such a site counts in Failed alone.
    if (!s.PresentedSeen) continue;
    if (s.PresentedNamesHost) ++counts[s.PresentedIssuer];
    else ++u.OtherName;
  }
  // Among equal counts the first in text order, so a run reads the same each time.
  for (const auto& [issuer, count] : counts)
    if (count > u.Sites) {
      u.Issuer = issuer;
      u.Sites = count;
    }
  r.TLSUntrusted = u;
}

}  // namespace quorvel
