/*
 * Checks run from cheap to costly, so a body is lower-cased and searched only when status and
 * address have not decided.
 */
#include "targets/block.h"

#include "result/utf8.h"

namespace quorvel {

namespace {

constexpr int64_t kBlockStatus = 418;
constexpr size_t kBodyScanLimit = 120000;

// The haystack must arrive already lower-cased, since only the markers are converted here.
bool containsAny(const std::string& haystack, const std::vector<std::string>& markers) {
  for (const auto& m : markers)
    if (haystack.find(unicodeLower(m)) != std::string::npos) return true;
  return false;
}

}  // namespace

bool looksBlocked(const Config& cfg, int64_t status, const std::string& finalURL, const std::string& contentType,
                  std::string_view body) {
  if (status == kBlockStatus) return true;
  if (containsAny(unicodeLower(finalURL), cfg.BlockMarkers)) return true;
  // A body of 119999 bytes is searched, one of 120000 is not.
  if (!body.empty() && body.size() < kBodyScanLimit &&
      unicodeLower(contentType).find("html") != std::string::npos)
    return containsAny(unicodeLower(body), cfg.BlockMarkers);
  return false;
}

}  // namespace quorvel
