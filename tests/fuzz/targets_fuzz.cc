// The targets reader: a file any user may edit beside the program.
#include "fuzz/fuzz_target.h"
#include "result/utf8.h"
#include "targets/config.h"

namespace {

bool clean(const std::string& s) { return quorvel::utf8Sanitize(s) == s; }

}  // namespace

FUZZ_TARGET(targets) {
  auto cfg = quorvel::parseConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!cfg) return 0;
  // Every text the reader hands on is valid UTF-8: other bytes read as U+FFFD.
  for (const auto* list : {&cfg->Sites, &cfg->Downloads})
    for (const auto& t : *list) FUZZ_CHECK(clean(t.ID) && clean(t.Name) && clean(t.URL) && clean(t.Group));
  for (const auto* list : {&cfg->Bandwidth.Ping, &cfg->Bandwidth.Down, &cfg->Bandwidth.Up, &cfg->BlockMarkers})
    for (const auto& s : *list) FUZZ_CHECK(clean(s));
  for (const auto& f : cfg->KnownFilters) FUZZ_CHECK(clean(f.Match) && clean(f.Name));
  return 0;
}
