// Stage 2: small GET requests to the latency endpoints in order; the first
// endpoint with at least 3 timed samples is reported, with its median and jitter.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "netaccess/context.h"
#include "netaccess/http.h"
#include "result/result.h"

namespace quorvel {

inline constexpr std::chrono::milliseconds kLatencyBudget{4500};
// Each request's own limit, the first (which decides whether an endpoint is
// used at all) included.
inline constexpr std::chrono::milliseconds kLatencyRequestBudget{2000};

LatencyResult measureLatency(const Context& ctx, const std::vector<std::string>& urls);

// The timed request shared by every latency figure: one GET on the given
// transport under reqCtx, timed from just before it is handed to the client
// until at most 4096 bytes of its body were drained. elapsedNs is set in every
// case; the outcome tells whether a response arrived, whatever its status.
Outcome timedExchange(Transport& tr, const Context& reqCtx, const std::string& url, int64_t& elapsedNs);

// Sets OK, the median and the jitter when the record holds at least `needed`
// samples; otherwise leaves it as it is.
bool acceptSamples(LatencyResult& rec, size_t needed);

// The upper median: the element at index n / 2 of the sorted samples, the
// middle one for an odd n, the upper of the two middle ones for an even n; no
// averaging. 0 for no samples.
double upperMedian(const std::vector<double>& samples);
// Mean absolute difference of consecutive samples, the first largest one left
// out when there are more than 5, rounded to one decimal.
double jitterOf(const std::vector<double>& samples);

}  // namespace quorvel
