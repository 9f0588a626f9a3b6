// Letter case and white space of the ASCII range alone, for the texts the
// protocols define that way: header and scheme names, host names, keys of
// stored files, markers. The rules are the same whatever the C locale says,
// and every byte outside A-Z and the six blanks passes through untouched, so
// UTF-8 text stays UTF-8. Text a person reads is compared with utf8.h instead.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Space, tab, line feed, vertical tab, form feed, carriage return: the C
// locale's isspace, the one white-space set of the program's ASCII texts.
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A-Z become a-z; nothing else changes.
std::string asciiLower(std::string_view s);

// Equal once A-Z are taken as a-z; texts of different lengths never are.
bool asciiEqualsNoCase(std::string_view a, std::string_view b);

// s without the white space of isAsciiSpace at either end; a view into s.
std::string_view asciiTrim(std::string_view s);

}  // namespace quorvel
