/*
 * Runs detectFilter over made-up results and checks the verdict it leaves in Env.Filter.
 * withIssuers turns a short list of issuers and counts into sites, and knownFilters supplies the
 * names to match. A verdict comes either from a known filter found in one issuer or from one
 * issuer shared by enough of the sites that have one.
 */
#include "sites/filter.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

Config knownFilters() {
  Config c;
  c.KnownFilters = {{"netfree", "NetFree"}, {"etrog", "אתרוג"}, {"rimon", "רימון"},
                    {"nativ", "נתיב"},      {"hadran", "הדרן"},  {"enativ", "נתיב"}};
  return c;
}

Result withIssuers(std::vector<std::pair<std::string, int>> issuers, int bare = 0) {
  Result r;
  for (auto& [issuer, n] : issuers)
    for (int i = 0; i < n; ++i) {
      SiteResult s;
      s.Issuer = issuer;
      r.Sites.push_back(s);
    }
  for (int i = 0; i < bare; ++i) r.Sites.push_back(SiteResult{});
  return r;
}

// The 7 of 8 case has 5 more sites without an issuer and still passes, so those do not lower the
// share. 8 of 10 passes and 7 of 10 does not. 7 alike fail even with no other issuer beside them,
// as there are fewer than 8 sites to judge by.
TEST(DetectFilter, Rules) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> issuers;
    int bare;
    bool detected;
    std::string name, issuer;
  } cases[] = {
      {"no issuers", {}, 10, false, "", ""},
      {"a known filter on one site wins", {{"Let's Encrypt / R3", 30}, {"NETFREE Ltd / NetFree CA", 1}}, 0, true,
       "NetFree", "NETFREE Ltd / NetFree CA"},
      {"enativ yields to nativ", {{"eNativ / Root", 1}}, 0, true, "נתיב", "eNativ / Root"},
      {"7 alike are too few", {{"Corp / Inspect", 7}}, 20, false, "", ""},
      {"7 of 8", {{"Corp / Inspect", 7}, {"Other / CA", 1}}, 5, true, "", "Corp / Inspect"},
      {"8 of 10", {{"Corp / Inspect", 8}, {"Other / CA", 2}}, 0, true, "", "Corp / Inspect"},
      {"7 of 10", {{"Corp / Inspect", 7}, {"Other / CA", 3}}, 0, false, "", ""},
      {"case makes issuers differ", {{"Corp / Inspect", 4}, {"corp / inspect", 4}}, 0, false, "", ""},
      {"a lone slash counts", {{"/", 8}}, 0, true, "", "/"},
  };
  for (const auto& c : cases) {
    Result r = withIssuers(c.issuers, c.bare);
    detectFilter(knownFilters(), r);
    EXPECT_EQ(r.Env.Filter.Detected, c.detected) << c.what;
    EXPECT_EQ(r.Env.Filter.Name, c.name) << c.what;
    EXPECT_EQ(r.Env.Filter.Issuer, c.issuer) << c.what;
  }
}

// One site is too few for the shared-issuer rule, so the verdict here has to come from the known
// list.
TEST(DetectFilter, EmptyMatchCatchesAnyIssuer) {
  Config c;
  c.KnownFilters = {{"", "Any"}};
  Result r = withIssuers({{"Some / CA", 1}});
  detectFilter(c, r);
  EXPECT_TRUE(r.Env.Filter.Detected);
  EXPECT_EQ(r.Env.Filter.Name, "Any");
}

}  // namespace
}  // namespace quorvel
