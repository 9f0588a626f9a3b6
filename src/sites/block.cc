/*
 * Decides whether a site's answer is a block page. The status is tested first, then the final URL,
 * then the body of an HTML page below the size limit, and the first match ends the check. URL,
 * body and markers pass through the same lower-casing, which decodes each valid UTF-8 sequence,
 * maps the character and encodes it again.
 */
#include "sites/block.h"

#include "result/utf8.h"

namespace quorvel {

namespace {

constexpr int64_t kBlockStatus = 418;
constexpr size_t kBodyScanLimit = 120000;

// Simple case mapping for the scripts block pages and issuers are written
// in: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic. Hebrew and
// Arabic have no case.
char32_t lowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x137) return c | 1;
  // Capitals are the odd code points here, so U+0139 becomes U+013A and U+013A stays.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The haystack must arrive lower-cased; the markers are lowered here. An empty list matches
// nothing.
bool containsAny(const std::string& haystack, const std::vector<std::string>& markers) {
  for (const auto& m : markers)
    if (haystack.find(unicodeLower(m)) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string unicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s, i);
    // Length 0 marks a byte that begins no valid sequence. It is 0x80 or above, so it is copied
    // unchanged and the scan moves on by one.
    if (n <= 1) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      ++i;
      continue;
    }
    char32_t c = 0;
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    c = n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    appendUtf8(out, lowerRune(c));
    i += n;
  }
  return out;
}

bool looksBlocked(const Config& cfg, int64_t status, const std::string& finalURL, const std::string& contentType,
                  std::string_view body) {
  if (status == kBlockStatus) return true;
  if (containsAny(unicodeLower(finalURL), cfg.BlockMarkers)) return true;
  // A body of 119999 bytes is searched, one of 120000 is not.
  if (!body.empty() && body.size() < kBodyScanLimit &&
      unicodeLower(contentType).find("html") != std::string::npos)
    return containsAny(unicodeLower(body), cfg.BlockMarkers);
  return false;
}

}  // namespace quorvel
