// The trusted-pool reader: the PEM text of a -cafile. What it keeps must read
// back as the same number of certificates.
#include "fuzz/fuzz_target.h"
#include "netaccess/tls.h"

FUZZ_TARGET(pem) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int count = -1;
  std::string pool = quorvel::tls::certificatePool(text, count);
  FUZZ_CHECK(count >= 0);
  FUZZ_CHECK((count == 0) == pool.empty());
  if (count > 0) {
    int again = -1;
    std::string pool2 = quorvel::tls::certificatePool(pool, again);
    FUZZ_CHECK(again == count);
    FUZZ_CHECK(pool2 == pool);
  }
  return 0;
}
