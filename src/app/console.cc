/*
 * Turns the results of a run into console text. The functions that make lines only build and
 * return strings; writing to stdout is left to print, so the caller decides when a line appears.
 * Measured figures pass through oneDecimal or wholeNumber, which round before they format. The
 * text from sitesProgress starts with a carriage return and has no newline, so each call redraws
 * the same line, and sitesSummary must follow it because its leading newline ends that line.
 */
#include "app/console.h"

#include <cstdio>

#include "app/maker.h"
#include "result/ascii.h"
#include "result/utf8.h"

namespace quorvel {

namespace {

constexpr int kBarWidth = 24;

std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", roundTo(v, 1));
  return buf;
}

}  // namespace

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string bar(int done, int total) {
  // Integer division rounds down, so the bar is full only once done reaches total: 99 of 100 gives
  // 99 * 24 / 100 = 23 marks. A total of zero gives an empty bar instead of a division by zero.
  int n = total > 0 ? done * kBarWidth / total : 0;
  return "[" + std::string(static_cast<size_t>(n), '#') + std::string(static_cast<size_t>(kBarWidth - n), '.') + "]";
}

std::string asciiOnly(const std::string& s) {
  std::string out;
  for (char ch : s) {
    // Each byte of a multi-byte UTF-8 character is 0x80 or above, so such a character drops out
    // whole. Control characters, newline and escape included, go too, which keeps the result on
    // one line.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E) out += ch;
  }
  // Trimmed last, since dropping characters can leave a space at either end.
  return std::string(asciiTrim(out));
}

// The record's rounding (halves away from zero), the page's too, made
// before printf, whose own would take a half to the even neighbour.
std::string wholeNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", roundTo(v, 0));
  return buf;
}

std::string bannerText(const LoadedConfig& loaded, const std::optional<std::string>& systemProxyHost) {
  const std::string rule(46, '=');
  std::string s = rule + "\n";
  s += std::string("  Tarsik Quorvel v") + kVersion + "  -  real internet score\n";
  s += std::string("  ") + kMakerName + "  " + kMakerPhone + "\n";
  s += rule + "\n";
  s += "  Targets: " + loaded.source + " (" + std::to_string(loaded.config.Sites.size()) + " sites, " +
       std::to_string(loaded.config.Downloads.size()) + " downloads)\n";
  if (systemProxyHost) s += "  System proxy: " + *systemProxyHost + "\n";
  s += "  The test takes about a minute and a half. Please do not use the internet meanwhile.\n";
  return s + "\n";
}

std::string identityLine(const NetInfo& net) {
  if (net.IP.empty()) return "      could not identify the public address\n";
  return "      " + net.IP + "  AS" + std::to_string(static_cast<long long>(net.ASN)) + " " + asciiOnly(net.Org) + "\n";
}

std::string sitesProgress(int done, int total) {
  return "\r      " + bar(done, total) + " " + std::to_string(done) + "/" + std::to_string(total);
}

std::string sitesSummary(const std::vector<SiteResult>& sites) {
  int reachable = 0, blocked = 0;
  for (const auto& s : sites) {
    // Blocked is tested first, so a site with both flags set counts once, as blocked. Whatever is
    // neither blocked nor OK becomes failed by subtraction, so the three counts add up to the
    // number of sites.
    if (s.Blocked) ++blocked;
    else if (s.OK) ++reachable;
  }
  int failed = static_cast<int>(sites.size()) - reachable - blocked;
  return "\n      reachable: " + std::to_string(reachable) + ", blocked by filter: " + std::to_string(blocked) +
         ", failed: " + std::to_string(failed) + "\n";
}

std::string filterLine(const FilterInfo& filter) {
  if (!filter.Detected) return "";
  std::string label = (filter.Name.empty() ? std::string("decrypting proxy") : filter.Name) + " - " + filter.Issuer;
  return "      filter detected (" + asciiOnly(label) + ")\n";
}

std::string latencyLine(const LatencyResult& latency) {
  if (!latency.OK) return "      failed\n";
  return "      median " + wholeNumber(latency.MedianMs) + " ms, jitter " + oneDecimal(latency.JitterMs) + " ms\n";
}

std::string bwLine(const BWResult& b) {
  if (!b.OK) return "      failed (" + b.Err + ")\n";
  return "      " + oneDecimal(b.Mbps) + " Mbps\n";
}

std::string loadedLine(const LoadedWay& loaded, const LatencyResult& idle) {
  if (!loaded.OK)
    return "      latency under load: failed" + (loaded.Err.empty() ? std::string() : " (" + loaded.Err + ")") + "\n";
  std::string line = "      latency under load: " + wholeNumber(loaded.MedianMs) + " ms";
  if (idle.OK) line += " (idle " + wholeNumber(idle.MedianMs) + " ms)";
  return line + "\n";
}

std::string downloadLine(const DLResult& d) {
  // printf pads by bytes; the column is counted in characters, so an id in
  // Hebrew letters lines up with the Latin ones.
  std::string id = d.ID;
  // Four Hebrew letters take 8 bytes but count as 4 here, so they get 6 spaces. An id longer than
  // 10 characters is not cut and pushes its figures to the right.
  size_t len = utf8Length(id);
  if (len < 10) id.append(10 - len, ' ');
  if (d.Blocked) return "      " + id + " blocked by filter\n";
  if (!d.OK) return "      " + id + " failed (" + d.Err + ")\n";
  char buf[128];
  // The width of 7 right-aligns the speeds, so "94.3" gets three spaces in front. The id is joined
  // outside the buffer, so its length does not count against the 128 bytes.
  std::snprintf(buf, sizeof buf, " %7s Mbps  (first byte %s ms)\n", oneDecimal(d.Mbps).c_str(), wholeNumber(d.TTFBms).c_str());
  return "      " + id + buf;
}

std::string doneLine(double seconds) { return "\nDone in " + wholeNumber(seconds) + " seconds.\n"; }

}  // namespace quorvel
