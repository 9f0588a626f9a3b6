#include <gtest/gtest.h>

#include "app/history.h"
#include "result/json_writer.h"

namespace quorvel {
namespace {

// The issuer of a filtering service's certificate tells where the user is.
TEST(HistoryCopy, LeavesOutTheUntrustedIssuer) {
  Result r;
  r.Started = "2025-03-02T14:05:09+02:00";
  r.Loaded = LoadedResults{};
  r.TLSUntrusted = UntrustedTLS{"Yeshiva Net Filter / Campus Root", 10, 10, 0, 10};
  r.Version = "1.3.0";
  auto copy = historyProjection(toJSON(r), "key");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->find("tls_untrusted"), std::string::npos);
  EXPECT_EQ(copy->find("Campus Root"), std::string::npos);
  EXPECT_NE(copy->find("\"loaded\":"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
