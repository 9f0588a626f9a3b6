#include "targets/block.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

Config withMarkers(std::vector<std::string> m) {
  Config c;
  c.BlockMarkers = std::move(m);
  return c;
}

TEST(LooksBlocked, Rules) {
  Config cfg = withMarkers({"netfree.link/block", "BlockPage"});
  std::string small = "<html>see blockpage here</html>";
  std::string exactly(120000, 'x'), under(119999, 'x');
  exactly.replace(0, 9, "blockpage");
  under.replace(0, 9, "blockpage");
  struct Case {
    const char* what;
    int64_t status;
    std::string url, ct, body;
    bool want;
  } cases[] = {
      {"418 alone", 418, "https://a/", "", "", true},
      {"marker in address, any case", 200, "https://NETFREE.LINK/Block?x", "application/pdf", "", true},
      {"marker in small html body", 200, "https://a/", "text/html; charset=utf-8", small, true},
      {"mixed-case content type", 200, "https://a/", "Text/HTML", small, true},
      {"xhtml", 200, "https://a/", "application/xhtml+xml", small, true},
      {"plain text body is not scanned", 200, "https://a/", "text/plain", small, false},
      {"body of 120000 bytes is not scanned", 200, "https://a/", "text/html", exactly, false},
      {"one byte shorter is", 200, "https://a/", "text/html", under, true},
      {"nothing", 200, "https://a/", "text/html", "<html>fine</html>", false},
      {"empty body, status and address only", 403, "https://a/", "text/html", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looksBlocked(cfg, c.status, c.url, c.ct, c.body), c.want) << c.what;
}

TEST(LooksBlocked, MarkerListEdges) {
  EXPECT_FALSE(looksBlocked(withMarkers({}), 200, "https://netfree.link/block", "text/html", "blockpage"));
  EXPECT_TRUE(looksBlocked(withMarkers({}), 418, "", "", ""));
  // An empty marker occurs in every text.
  EXPECT_TRUE(looksBlocked(withMarkers({""}), 200, "https://a/", "", ""));
}

// Markers and addresses in letters beyond ASCII: the capital and small forms
// of one letter must meet, and letters of other words must not.
TEST(LooksBlocked, MarkersMatchAcrossUnicodeLetterCase) {
  struct Case {
    const char* marker;
    const char* url;
    bool want;
  } cases[] = {
      {"/block", "https://f.example/BLOCK", true},
      {"sİnan", "https://f.example/SINAN", true},             // İ lower-cases to i
      {"sınan", "https://f.example/SİNAN", false},            // ... not to dotless ı
      {"άδεια", "https://f.example/ΆΔΕΙΑ", true},             // Greek with tonos
      {"ӂ", "https://f.example/Ӂ", true},                      // Cyrillic beyond the basic block
      {"חסום", "https://f.example/חסום", true},                // Hebrew has no case
      {"блок", "https://f.example/БЛОК", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looksBlocked(withMarkers({c.marker}), 200, c.url, "", ""), c.want) << c.marker << " in " << c.url;
}

}  // namespace
}  // namespace quorvel
