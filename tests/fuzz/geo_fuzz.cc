// The address services' JSON answers: the primary geolocation service and
// the fallback, each read from one body (at most the fetch's body cap).
#include "fuzz/fuzz_target.h"
#include "line/address.h"
#include "line/getjson.h"

FUZZ_TARGET(geo) {
  if (size > quorvel::kJSONBodyCap) return 0;
  std::string body(reinterpret_cast<const char*>(data), size);
  nlohmann::json m;
  if (!quorvel::intoObject(m)(body).empty()) {
    FUZZ_CHECK(m.is_null());  // a refused body leaves the target as it was
    return 0;
  }
  FUZZ_CHECK(m.is_object());
  quorvel::NetInfo a, b;
  if (quorvel::readGeo(m, a)) FUZZ_CHECK(!a.IP.empty() && a.Source == "geojs");
  else FUZZ_CHECK(a.IP.empty() && a.Source.empty());
  if (quorvel::readFallback(m, b)) FUZZ_CHECK(!b.IP.empty() && !b.Source.empty());
  else FUZZ_CHECK(b.IP.empty() && b.Source.empty());
  return 0;
}
