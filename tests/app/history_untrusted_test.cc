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
  auto anon = anonymousRecord(toJSON(r));
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->find("tls_untrusted"), std::string::npos);
  EXPECT_EQ(anon->find("Campus Root"), std::string::npos);
  EXPECT_NE(anon->find("\"loaded\":"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
