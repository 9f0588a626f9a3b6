#include "platform/file_origin.h"

#include <string>

#include "result/ascii.h"

namespace quorvel::platform {
namespace {

// Streams written by some tools are UTF-16LE; the zone's text is ASCII, so
// its low bytes are the text (anything else becomes a byte no key matches).
std::string narrowed(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::string(text.substr(3));
  if (text.size() >= 2 && text.substr(0, 2) == "\xFF\xFE") {
    std::string out;
    for (size_t i = 2; i + 1 < text.size(); i += 2)
      out.push_back(text[i + 1] == 0 ? text[i] : '\x7F');
    return out;
  }
  return std::string(text);
}

}  // namespace

std::optional<int> zoneIdentifierZone(std::string_view raw) {
  std::string text = narrowed(raw);
  bool inSection = false;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = asciiTrim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      inSection =
          close != std::string_view::npos && asciiEqualsNoCase(asciiTrim(line.substr(1, close - 1)), "ZoneTransfer");
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !asciiEqualsNoCase(asciiTrim(line.substr(0, eq)), "ZoneId")) continue;
    // The first ZoneId decides, as the system's own reader of such files
    // takes the first of a repeated key.
    std::string_view value = asciiTrim(line.substr(eq + 1));
    if (value.empty() || value.size() > 9) return std::nullopt;
    int zone = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      zone = zone * 10 + (c - '0');
    }
    return zone;
  }
  return std::nullopt;
}

bool isInternetZone(int zone) { return zone == 3 || zone == 4; }

}  // namespace quorvel::platform
