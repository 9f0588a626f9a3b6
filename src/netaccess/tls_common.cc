#include "netaccess/tls.h"

#include <array>

#include "result/ascii.h"
#include "result/labels.h"

namespace quorvel::tls {

std::string issuerText(const std::vector<std::string>& organisations, const std::string& commonName) {
  std::string s;
  for (size_t i = 0; i < organisations.size(); ++i) {
    if (i) s += ' ';
    s += organisations[i];
  }
  s += " / ";
  s += commonName;
  return std::string(asciiTrim(s));
}

namespace {

constexpr std::string_view kOldVersion = labels::kTlsOldVersion;
constexpr std::string_view kNoCipher = labels::kTlsNoCipher;
constexpr std::string_view kTooLarge = labels::kTlsTooLarge;
constexpr std::string_view kSmallDH = labels::kTlsSmallDH;
constexpr std::string_view kRefused = labels::kTlsRefused;

// The longest text an error label keeps whole.
constexpr size_t kLabelBytes = 80;

// TLS alert descriptions (RFC 8446 section 6) that say more than "refused".
// A server that finds no cipher suite it shares with the client answers
// handshake_failure; browsers read it the same way.
struct AlertMeaning {
  int alert;
  std::string_view text;
};
constexpr std::array<AlertMeaning, 3> kAlerts{{
    {70, kOldVersion},  // protocol_version
    {40, kNoCipher},    // handshake_failure
    {71, kNoCipher},    // insufficient_security
}};

// Words in a backend's error text, OpenSSL's (through libcurl) and
// Schannel's (libcurl quotes the SEC_E_ name), and the program's text for
// them. The first row with a word found wins, so the generic alert rows come
// last.
struct Meaning {
  std::string_view text;
  std::array<std::string_view, 4> words;
};
constexpr std::array<Meaning, 5> kMeanings{{
    {kOldVersion, {"alert protocol version", "unsupported protocol", "no protocols available", "SEC_E_UNSUPPORTED_FUNCTION"}},
    {kNoCipher, {"alert handshake failure", "alert insufficient security", "no shared cipher", "SEC_E_ALGORITHM_MISMATCH"}},
    {kTooLarge, {"excessive message size", "", "", ""}},
    {kSmallDH, {"dh key too small", "", "", ""}},
    // A fatal alert whose number the backend does not tell.
    {kRefused, {" alert ", "SEC_E_ILLEGAL_MESSAGE", "", ""}},
}};

bool contains(std::string_view text, std::string_view word) {
  return !word.empty() && text.find(word) != std::string_view::npos;
}

// The library's own words: OpenSSL's reason after its "error:CODE:LIB::"
// prefix, else the whole text, with as many leading words dropped as it
// takes to fit a label whole.
std::string libraryWords(std::string_view text) {
  if (auto reason = text.rfind("::"); reason != std::string_view::npos) text = text.substr(reason + 2);
  text = asciiTrim(text);
  if (text.empty()) return std::string(kRefused);
  const std::string_view prefix = labels::kTlsPrefix;
  while (prefix.size() + text.size() > kLabelBytes) {
    auto space = text.find(' ');
    if (space == std::string_view::npos) {
      // One word longer than a label: keep its end, as the tail rule would.
      text = text.substr(text.size() - (kLabelBytes - prefix.size()));
      break;
    }
    text = text.substr(space + 1);
  }
  return std::string(prefix) + std::string(text);
}

}  // namespace

std::string failureText(std::string_view libraryText, int alert) {
  if (alert >= 0) {
    for (const auto& a : kAlerts)
      if (a.alert == alert) return std::string(a.text);
    return std::string(kRefused) + " (alert " + std::to_string(alert) + ")";
  }
  for (const auto& m : kMeanings)
    for (auto w : m.words)
      if (contains(libraryText, w)) return std::string(m.text);
  return libraryWords(libraryText);
}

bool dnsNameMatches(std::string_view pattern, std::string_view host) {
  auto lowerTrimmed = [](std::string_view v) {
    std::string o = asciiLower(v);
    if (!o.empty() && o.back() == '.') o.pop_back();
    return o;
  };
  std::string p = lowerTrimmed(pattern), h = lowerTrimmed(host);
  if (p.empty() || h.empty()) return false;
  if (p.rfind("*.", 0) != 0) return p == h;
  bool address = h.find_first_not_of("0123456789.") == std::string::npos || h.find(':') != std::string::npos;
  auto dot = h.find('.');
  // "*.com" covers no host: a wildcard needs two labels after it.
  if (address || dot == std::string::npos || p.find('.', 2) == std::string::npos) return false;
  return dot > 0 && h.compare(dot, std::string::npos, p, 1, std::string::npos) == 0;
}

bool isOwnFailureText(std::string_view text) {
  for (const auto& m : kMeanings)
    if (text == m.text) return true;
  return text.size() > kRefused.size() && text.substr(0, kRefused.size() + 8) == std::string(kRefused) + " (alert ";
}

}  // namespace quorvel::tls
