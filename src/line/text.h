// Text rules shared by the line identification's readers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel {

// The text without surrounding white space: ASCII blanks and controls
// (tab, line feed, vertical tab, form feed, carriage return, space) and the
// Unicode white space characters (U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trimSpace(std::string_view s);

// A JSON object's member as trimmed text; "" when the value is not an
// object, the member is missing or it is not a string.
std::string textMember(const nlohmann::json& object, const char* key);

// A query value escaped for a URL: letters, digits and "-_.~" stay, a space
// becomes "+", every other byte becomes %XX (so an IPv6 address's colons
// are percent-encoded).
std::string queryEscape(std::string_view s);

}  // namespace quorvel
