// What the run prints on its console, line by line: every text and figure
// format is here, so the run sequence only says when a line goes out. Each
// line-making function returns the whole text with its newline; figures are
// rounded as the record and the page round them (halves away from zero).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result/result.h"
#include "targets/config.h"

namespace quorvel {

// Writes the text as it is and flushes, so a console that is watched shows
// each line as its step ends.
void print(const std::string& text);

// "[" + n "#" + (24 - n) "." + "]" with n = done * 24 / total.
std::string bar(int done, int total);

// The text without characters outside printable ASCII, trimmed.
std::string asciiOnly(const std::string& s);

// A figure in whole units as the console prints it: halves away from zero,
// the record's and the page's rule ("84.5" -> "85").
std::string wholeNumber(double v);

// The banner: the program, its maker, where the targets came from and the
// system's proxy when there is one; then the request to keep the line idle.
std::string bannerText(const LoadedConfig& loaded, const std::optional<std::string>& systemProxyHost);

// The public address, its network and owner, or that none was found.
std::string identityLine(const NetInfo& net);

// The progress of stage 1, redrawn in place (no newline).
std::string sitesProgress(int done, int total);

// Stage 1's counts; starts a new line after the progress bar.
std::string sitesSummary(const std::vector<SiteResult>& sites);

// The filter that stage 1 found; "" when none.
std::string filterLine(const FilterInfo& filter);

// Stage 2's median and jitter, or that it failed.
std::string latencyLine(const LatencyResult& latency);

// The line printed for a bandwidth result.
std::string bwLine(const BWResult& b);

// The line printed after a bandwidth result for the latency under load
// (medians in whole ms; the idle one only when stage 2 had one).
std::string loadedLine(const LoadedWay& loaded, const LatencyResult& idle);

// The line printed for a real download, its id padded to 10 characters.
std::string downloadLine(const DLResult& d);

// The run's length in whole seconds, after an empty line.
std::string doneLine(double seconds);

inline constexpr const char* kIdentifyingLine = "      Identifying the line (address, provider)...\n";
inline constexpr const char* kSitesHeading = "[1/5] Real websites (Israel + abroad)\n";
inline constexpr const char* kLatencyHeading = "[2/5] Latency and stability\n";
inline constexpr const char* kDownHeading = "[3/5] Raw download bandwidth\n";
inline constexpr const char* kUpHeading = "[4/5] Raw upload bandwidth\n";
inline constexpr const char* kDownloadsHeading = "[5/5] Real downloads (drivers, installers)\n";

}  // namespace quorvel
