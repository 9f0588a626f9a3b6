/*
 * Turns the text of IP addresses and blocks into 128-bit numbers, so that containment and width
 * become plain integer arithmetic. parseIP picks the family by the presence of a colon, and
 * parseRange builds on it for both the dash form and the prefix list. One malformed part fails the
 * whole parse, and blanks are trimmed only on the range path, before parseIP sees the address.
 */
#include "line/netblock.h"

#include "line/text.h"

namespace quorvel {

namespace {

std::optional<uint32_t> parseIPv4(std::string_view s) {
  uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    int digits = 0;
    uint32_t n = 0;
    // Three digits at most keep n below 1000; a fourth stays in s and fails the dot test or the
    // final emptiness test.
    while (!s.empty() && s.front() >= '0' && s.front() <= '9' && digits < 3) {
      n = n * 10 + static_cast<uint32_t>(s.front() - '0');
      s.remove_prefix(1);
      ++digits;
    }
    if (digits == 0 || n > 255) return std::nullopt;
    out = (out << 8) | n;
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16-bit groups of one side of "::"; the last may be an IPv4 address
// (two groups) when tailAllowed. False on anything malformed.
bool parseGroups(std::string_view s, bool tailAllowed, IPValue& value, int& count) {
  value = 0;
  count = 0;
  // An empty side is valid and counts no groups, as before the gap in "::1".
  if (s.empty()) return true;
  while (true) {
    size_t colon = s.find(':');
    std::string_view part = s.substr(0, colon);
    if (colon == std::string_view::npos && tailAllowed && part.find('.') != std::string_view::npos) {
      auto v4 = parseIPv4(part);
      if (!v4) return false;
      value = (value << 32) | *v4;
      count += 2;
      return count <= 8;
    }
    // A trailing colon leaves s empty for the next round, so "1:" is refused here.
    if (part.empty() || part.size() > 4) return false;
    unsigned group = 0;
    for (char c : part) {
      int d = hexDigit(c);
      if (d < 0) return false;
      group = group * 16 + static_cast<unsigned>(d);
    }
    value = (value << 16) | group;
    if (++count > 8) return false;
    if (colon == std::string_view::npos) return true;
    s.remove_prefix(colon + 1);
  }
}

std::optional<IPValue> parseIPv6(std::string_view s) {
  size_t gap = s.find("::");
  IPValue head = 0, tail = 0;
  int headCount = 0, tailCount = 0;
  if (gap == std::string_view::npos) {
    if (!parseGroups(s, true, head, headCount) || headCount != 8) return std::nullopt;
    return head;
  }
  std::string_view before = s.substr(0, gap), after = s.substr(gap + 2);
  if (after.find("::") != std::string_view::npos) return std::nullopt;
  if (!parseGroups(before, false, head, headCount) || !parseGroups(after, true, tail, tailCount)) return std::nullopt;
  // The gap must stand for at least one group, so eight written groups plus "::" are refused.
  if (headCount + tailCount > 7) return std::nullopt;
  // Shifting by the full width is undefined: nothing before "::" means 0.
  IPValue shiftedHead = headCount == 0 ? 0 : head << (16 * (8 - headCount));
  // For "2001:db8::1" the head holds two groups and moves up by 16 * 6 = 96 bits, and the tail 1
  // fills the low end.
  return shiftedHead | tail;
}

std::optional<IPRange> parsePrefix(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = parseIP(trimSpace(s.substr(0, slash)));
  std::string length = trimSpace(s.substr(slash + 1));
  if (!ip || length.empty() || length.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  int width = ip->v6 ? 128 : 32;
  if (bits > width) return std::nullopt;
  int hostBits = width - bits;
  IPValue hostMask = hostBits == 0 ? 0 : hostBits == 128 ? ~IPValue(0) : ((IPValue(1) << hostBits) - 1);
  return IPRange{ip->v6, ip->value & ~hostMask, ip->value | hostMask};
}

}  // namespace

std::optional<IPNumber> parseIP(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    auto v = parseIPv6(text);
    if (!v) return std::nullopt;
    return IPNumber{true, *v};
  }
  auto v = parseIPv4(text);
  if (!v) return std::nullopt;
  return IPNumber{false, *v};
}

std::optional<IPRange> parseRange(std::string_view text) {
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto first = parseIP(trimSpace(text.substr(0, dash)));
    auto last = parseIP(trimSpace(text.substr(dash + 1)));
    if (!first || !last || first->v6 != last->v6 || first->value > last->value) return std::nullopt;
    return IPRange{first->v6, first->value, last->value};
  }
  std::optional<IPRange> span;
  size_t start = 0;
  // The test includes text.size() so that empty text or a trailing comma yields an empty last
  // part, which parsePrefix refuses.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto part = parsePrefix(text.substr(start, comma - start));
    if (!part || (span && span->v6 != part->v6)) return std::nullopt;
    if (!span) {
      span = part;
    } else {
      if (part->first < span->first) span->first = part->first;
      if (part->last > span->last) span->last = part->last;
    }
    start = comma + 1;
  }
  return span;
}

}  // namespace quorvel
