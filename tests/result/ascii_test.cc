#include "result/ascii.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(AsciiText, CaseOfTheAsciiLettersAlone) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Content-Length", "content-length"},
      {"HTTPS://Example.COM/Path", "https://example.com/path"},
      {"@[`{", "@[`{"},                          // the neighbours of A-Z and a-z stay
      {"İSTANBUL Ä", "İstanbul Ä"},              // non-ASCII capitals are not touched
      {std::string("A\0B\xC3\x84\xFF", 6), std::string("a\0b\xC3\x84\xFF", 6)},  // every byte kept, NUL too
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(asciiLower(c.in), c.want) << c.in;
}

TEST(AsciiText, EqualsNoCase) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"ZoneId", "zoneid", true},
      {"NetName", "NETNAME", true},
      {"", "", true},
      {"http", "https", false},
      {"[", "{", false},       // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false},
      {"Ä", "ä", false},       // UTF-8 letters are outside the rule
      {"abc", "abd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(asciiEqualsNoCase(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(AsciiText, TrimTakesTheSixBlanksAndNothingElse) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t\r\n\v\f1.1.1.1 \t\r\n\v\f", "1.1.1.1"},
      {"a b\tc", "a b\tc"},  // inner blanks stay
      {" \t ", ""},
      {"", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII white space
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {"\x1Fx\x7F", "\x1Fx\x7F"},  // other controls stay
  };
  for (const auto& c : cases) EXPECT_EQ(asciiTrim(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quorvel
