// The keyed hash and the random bytes behind the history's line tags, on
// both systems (OpenSSL here, CNG under Windows).
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform {
namespace {

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

// Test cases 1, 2 and 6 of RFC 4231 (the last with a key longer than a block).
TEST(Crypto, HmacSha256GivesTheKnownAnswers) {
  struct Case {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexOf(hmacSha256(c.key, c.data)), c.want) << c.data;
  EXPECT_EQ(hmacSha256("", "").size(), 32u);
}

TEST(Crypto, RandomBytesDiffer) {
  std::string a = randomBytes(32), b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(randomBytes(0), "");
}

}  // namespace
}  // namespace quorvel::platform
