// The filtering service's account answer: a JSON object whose "isp" text
// names the user's provider.
#include "fuzz/fuzz_target.h"
#include "line/getjson.h"
#include "line/text.h"

FUZZ_TARGET(account) {
  if (size > quorvel::kJSONBodyCap) return 0;
  std::string body(reinterpret_cast<const char*>(data), size);
  nlohmann::json m;
  std::string err = quorvel::intoObject(m)(body);
  std::string isp = quorvel::textMember(m, "isp");
  if (!err.empty()) FUZZ_CHECK(isp.empty());
  FUZZ_CHECK(quorvel::trimSpace(isp) == isp);
  return 0;
}
