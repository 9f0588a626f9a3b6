// The run sequence: options, network environment, targets, banner, line
// identification, the five stages with their console lines, and the report.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/console.h"
#include "result/result.h"

namespace quorvel {

// The whole program; returns its exit code.
int runProgram(const std::string& programName, const std::vector<std::string>& args);

// Local time as RFC 3339 with whole seconds and the offset (Z for zero).
std::string rfc3339Local(std::time_t t);

}  // namespace quorvel
