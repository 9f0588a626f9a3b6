#include "sites/filter.h"

#include <map>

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
  if (top && total >= kShareMinSites && static_cast<double>(topCount) >= kShareMin * static_cast<double>(total))
    r.Env.Filter = FilterInfo{true, "", *top};
}

}  // namespace quorvel
