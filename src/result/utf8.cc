#include "result/utf8.h"

#include <utf8proc.h>

namespace quorvel {

namespace {

char32_t decodeAt(std::string_view s, size_t i, size_t n) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

void appendRune(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    appendRune(out, map(decodeAt(s, i, n)));
    i += n;
  }
  return out;
}

// The library folds in full (ß to "ss"); comparing keys wants the simple,
// one-character folding. Where the full folding is one character it is the
// simple one; where it is longer, the simple folding is the lower-case
// character when that has the same full folding (ẞ to ß, the Greek capitals
// with iota subscript), and otherwise none (İ, whose full folding "i̇" is
// not that of "i").
using Folding = std::basic_string<utf8proc_int32_t>;

Folding fullFold(utf8proc_int32_t c) {
  utf8proc_int32_t buf[8];
  int boundclass = 0;
  utf8proc_ssize_t n = utf8proc_decompose_char(c, buf, 8, UTF8PROC_CASEFOLD, &boundclass);
  if (n <= 0 || n > 8) return Folding(1, c);
  return Folding(buf, static_cast<size_t>(n));
}

char32_t simpleFold(char32_t ch) {
  auto c = static_cast<utf8proc_int32_t>(ch);
  Folding full = fullFold(c);
  if (full.size() == 1) return static_cast<char32_t>(full[0]);
  utf8proc_int32_t lower = utf8proc_tolower(c);
  if (lower != c && fullFold(lower) == full) return static_cast<char32_t>(lower);
  return ch;
}

char32_t simpleLower(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace

size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  if (c < 0x80) return 1;
  auto cont = [&](size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

std::string utf8Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

size_t utf8Length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t n = utf8SequenceLength(s, i);
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string unicodeLower(std::string_view s) { return mapRunes(s, simpleLower); }

std::string unicodeFold(std::string_view s) { return mapRunes(s, simpleFold); }

}  // namespace quorvel
