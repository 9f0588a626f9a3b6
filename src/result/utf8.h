// UTF-8 validity as the record's writer and the targets reader need it:
// overlong forms, surrogates and code points past U+10FFFF are not valid.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one.
size_t utf8SequenceLength(std::string_view s, size_t i);

// The text with every byte that does not begin a valid sequence replaced by U+FFFD.
std::string utf8Sanitize(std::string_view s);

}  // namespace quorvel
