#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/report_files.h"
#include "app/run.h"

namespace quorvel {
namespace {

// The start time names the report and fills `started`, both in local time.
TEST(LocalTimeTexts, FollowTheZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* rfc;
    const char* base;
  } cases[] = {
      {"UTC0", "2025-03-02T12:05:09Z", "Tarsik-Quorvel-2025-03-02_12-05"},
      {"IST-2", "2025-03-02T14:05:09+02:00", "Tarsik-Quorvel-2025-03-02_14-05"},
      {"XYZ+3:30", "2025-03-02T08:35:09-03:30", "Tarsik-Quorvel-2025-03-02_08-35"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(rfc3339Local(1740917109), c.rfc);
    EXPECT_EQ(reportBaseName(1740917109), c.base);
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quorvel
