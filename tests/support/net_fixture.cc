/*
 * Prepares a test process for requests to the loopback servers and wraps a single GET into one
 * call. Set-up runs the global initialisers on the first test only, but reinstalls the network's
 * CA file before every test, so a pool that one test changed does not carry over into the next.
 */
#include "support/net_fixture.h"

#include "netaccess/netenv.h"
#include "netaccess/resolver.h"
#include "netaccess/tls.h"
#include "platform/platform.h"

namespace quorvel::test {

void trustOnly(const std::string& pemFile) {
  std::string pem;
  // A failed ASSERT_ records the failure and returns from this function alone, leaving the earlier
  // pool in place.
  ASSERT_TRUE(platform::readFile(pemFile, pem)) << pemFile;
  int count = 0;
  std::string pool = tls::certificatePool(pem, count);
  ASSERT_GT(count, 0);
  netenv::setTrustedPool(pool);
}

void NetTest::SetUp() {
  static bool once = [] {
    httpGlobalInit();
    // As in main: on Windows c-ares creates no channel before this.
    resolverGlobalInit();
    return true;
  }();
  (void)once;
  trustOnly(net().caFile());
}

Fetched fetch(const std::string& url, bool gzip, Context ctx) {
  Fetched f;
  Transport t = newTransport();
  t.gzip = gzip;
  std::string err;
  // A request that cannot be built ends up in sendErr, with nothing sent.
  auto req = newRequest(ctx, "GET", url, nullptr, &err);
  if (!req) {
    f.outcome.sendErr = err;
    return f;
  }
  f.outcome = t.send(*req, Handlers{[&](const Response& r) {
                                      f.response = r;
                                      return true;
                                    },
                                    [&](const char* d, size_t n) {
                                      f.body.append(d, n);
                                      return true;
                                    }});
  return f;
}

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace quorvel::test
