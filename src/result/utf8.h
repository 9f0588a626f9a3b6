// UTF-8 as the program reads and compares texts: validity as the record's
// writer and the targets reader need it (overlong forms, surrogates and code
// points past U+10FFFF are not valid), length in characters, and Unicode
// case mapping. Bytes that begin no valid sequence pass through the mapping
// functions unchanged and count as one character each.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one.
size_t utf8SequenceLength(std::string_view s, size_t i);

// The text with every byte that does not begin a valid sequence replaced by U+FFFD.
std::string utf8Sanitize(std::string_view s);

// Number of characters; what the console's column padding counts.
size_t utf8Length(std::string_view s);

// Unicode simple lower-case mapping, character by character ("İ" becomes
// "i", "Ά" becomes "ά"); characters without case stay as they are.
std::string unicodeLower(std::string_view s);

// Unicode simple case folding: two texts that differ only in letter case
// fold to the same text ("ſ" and "S" both to "s", the Kelvin sign to "k"),
// while "İ", which has no one-character folding, stays itself.
std::string unicodeFold(std::string_view s);

}  // namespace quorvel
