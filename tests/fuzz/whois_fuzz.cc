// The registry's whois JSON: its record groups and the range names taken
// from the first one, or from the block that holds an address.
#include "fuzz/fuzz_target.h"
#include "line/getjson.h"
#include "line/netblock.h"
#include "line/ranges.h"
#include "line/text.h"

FUZZ_TARGET(whois) {
  if (size > quorvel::kWhoisBodyCap) return 0;
  std::string body(reinterpret_cast<const char*>(data), size);
  quorvel::WhoisAnswer answer;
  quorvel::intoWhois(answer)(body);
  std::string names = quorvel::rangeNames(answer);
  if (answer.Records.empty()) FUZZ_CHECK(names.empty());
  FUZZ_CHECK(quorvel::trimSpace(names) == names || names.find(" | ") != std::string::npos);
  // Every range value the answer holds is read as a block's range.
  for (const char* address : {"192.0.2.1", "2001:db8::1"}) {
    std::string held = quorvel::rangeNames(answer, address);
    if (answer.Records.empty()) FUZZ_CHECK(held.empty());
  }
  for (const auto& group : answer.Records)
    for (const auto& pair : group)
      if (auto r = quorvel::parseRange(pair.Value)) FUZZ_CHECK(r->first <= r->last);
  return 0;
}
