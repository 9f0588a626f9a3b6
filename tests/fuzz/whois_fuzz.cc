// The registry's whois JSON: its record groups and the range names taken
// from the first one.
#include "fuzz/fuzz_target.h"
#include "line/getjson.h"
#include "line/ranges.h"
#include "line/text.h"

FUZZ_TARGET(whois) {
  if (size > quorvel::kJSONBodyCap) return 0;
  std::string body(reinterpret_cast<const char*>(data), size);
  quorvel::WhoisAnswer answer;
  quorvel::intoWhois(answer)(body);
  std::string names = quorvel::rangeNames(answer);
  if (answer.Records.empty()) FUZZ_CHECK(names.empty());
  FUZZ_CHECK(quorvel::trimSpace(names) == names || names.find(" | ") != std::string::npos);
  return 0;
}
