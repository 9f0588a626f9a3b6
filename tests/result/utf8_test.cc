#include "result/utf8.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UnicodeLower, SimpleMappingOfEveryCasedScript) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"ÀÉÎ Straße ΑΒΓ АБВ", "àéî straße αβγ абв"},
      {"İSTANBUL", "istanbul"},      // dotted capital I: plain i, not dotless ı
      {"ΆΈΉ ΣΟΦΟΣ", "άέή σοφοσ"},     // Greek capitals with tonos; simple mapping has no final sigma
      {"ЀЁЂ ӀӁ ԚԜ", "ѐёђ ӏӂ ԛԝ"},    // Cyrillic beyond А-Я
      {"ſ ß ẞ", "ſ ß ß"},            // already small; the capital sharp s becomes ß
      {"\xE2\x84\xAA", "k"},         // Kelvin sign
      {"ԱԲԳ Ⴀ 𐐀", "աբգ ⴀ 𐐨"},        // Armenian, Georgian, Deseret (four bytes)
      {"נטפרי NetFree", "נטפרי netfree"},  // Hebrew has no case
      {"A\xFF" "B\xED\xA0\x80", "a\xFF" "b\xED\xA0\x80"},  // bytes that are not UTF-8 stay
  };
  for (const auto& c : cases) EXPECT_EQ(unicodeLower(c.in), c.want) << c.in;
}

TEST(UnicodeFold, LettersThatDifferOnlyInCaseMeet) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"ſites", "SITES", true},             // long s folds to s
      {"\xE2\x84\xAAnown", "known", true},  // Kelvin sign folds to k
      {"ΆΒ", "άβ", true},
      {"ΣΟΦΟΣ", "σοφος", true},             // final sigma folds with sigma
      {"ẞ", "ß", true},
      {"ᾈ", "ᾀ", true},                     // capital with iota subscript: the one-character folding
      {"ЖӁ", "жӂ", true},
      {"İd", "id", false},                  // İ has no one-character folding
      {"ıd", "id", false},
      {"Straße", "STRASSE", false},         // only one character for one character
      {"שלום", "שלום", true},
      {"a\xFF", "A\xFF", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unicodeFold(c.a) == unicodeFold(c.b), c.same) << c.a << " / " << c.b;
}

TEST(Utf8Length, CountsCharactersAndEachStrayByte) {
  EXPECT_EQ(utf8Length(""), 0u);
  EXPECT_EQ(utf8Length("nvidia"), 6u);
  EXPECT_EQ(utf8Length("יד2"), 3u);
  EXPECT_EQ(utf8Length("a𐐀b"), 3u);
  EXPECT_EQ(utf8Length("a\xFF\xFE" "b"), 4u);
  EXPECT_EQ(utf8Length("\xE2\x84"), 2u);  // a sequence cut short: two stray bytes
}

}  // namespace
}  // namespace quorvel
