// The run sequence: options, network environment, targets, banner, line
// identification, the five stages with their console lines, and the report.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "result/result.h"

namespace quorvel {

// The whole program; returns its exit code.
int runProgram(const std::string& programName, const std::vector<std::string>& args);

// "[" + n "#" + (24 - n) "." + "]" with n = done * 24 / total.
std::string bar(int done, int total);

// The text without characters outside printable ASCII, trimmed.
std::string asciiOnly(const std::string& s);

// The line printed for a bandwidth result.
std::string bwLine(const BWResult& b);

// The line printed after a bandwidth result for the latency under load
// (medians in whole ms; the idle one only when stage 2 had one).
std::string loadedLine(const LoadedWay& loaded, const LatencyResult& idle);

// A figure in whole units as the console prints it: halves away from zero,
// the record's and the page's rule ("84.5" -> "85").
std::string wholeNumber(double v);

// The line printed for a real download, its id padded to 10 characters.
std::string downloadLine(const DLResult& d);

// Local time as RFC 3339 with whole seconds and the offset (Z for zero).
std::string rfc3339Local(std::time_t t);

}  // namespace quorvel
