// Stage 2: small GET requests to the latency endpoints in order; the first
// endpoint with at least 3 timed samples is reported, with its median and jitter.
#pragma once

#include <string>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

LatencyResult measureLatency(const Context& ctx, const std::vector<std::string>& urls);

// The element at index n/2 of the sorted samples.
double medianOf(const std::vector<double>& samples);
// Mean absolute difference of consecutive samples, the first largest one left
// out when there are more than 5, rounded to one decimal.
double jitterOf(const std::vector<double>& samples);

}  // namespace quorvel
